#include "design_system/tavrix_toolkit_dialogs.h"

#include "core/state/provider_container.h"
#include "l10n/tavrix_locale_providers.h"
#include "l10n/tavrix_toolkit_translations.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QListView>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace tavrix {

namespace {

// The columns of Qt's file dialog view, as its file system model gives them.
constexpr int kFileDialogSizeColumn = 1;
constexpr int kFileDialogTypeColumn = 2;
constexpr int kFileDialogDateColumn = 3;
constexpr const char* kFileDialogFollowedProperty = "tavrixColumnsFollowed";

// Qt's file dialog sizes these columns for "128.88 GB" and "10/29/81 02:02PM" in the dialog's
// font; the model writes sizes and dates in the system's formats ("52.30 MiB",
// "16 Dec 2024 12:21:37") and the view may draw in a larger font, so they came out cut.
QStringList fileDialogSizeSamples() {
    const QLocale formats = QLocale::system();
    QStringList samples{formats.formattedDataSize(1023)};
    for (qint64 unit = qint64(1) << 10; unit <= (qint64(1) << 40); unit <<= 10) {
        samples.push_back(formats.formattedDataSize(unit * 1023 + unit - unit / 100));
    }
    return samples;
}

QStringList fileDialogDateSamples() {
    const QLocale formats = QLocale::system();
    QStringList samples;
    for (int month = 1; month <= 12; ++month) {
        for (const QTime time : {QTime(10, 58, 58), QTime(23, 58, 58)}) {
            samples.push_back(formats.toString(QDateTime(QDate(2028, month, 28), time), QLocale::ShortFormat));
        }
    }
    return samples;
}

// What a column needs: its title, the samples, and the rows loaded so far, each with the item's
// text margins.
int fileDialogColumnNeeds(QTreeView& view, int column, const QStringList& samples) {
    const QFontMetrics metrics(view.font());
    const int textMargins = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1);
    // Public on the item view, protected on the tree view that overrides it.
    const QAbstractItemView& rows = view;
    int needs = std::max(view.header()->sectionSizeHint(column), rows.sizeHintForColumn(column));
    for (const QString& sample : samples) needs = std::max(needs, metrics.horizontalAdvance(sample) + textMargins + 2);
    return needs;
}

class TavrixToolkitFollower final : public QObject {
public:
    explicit TavrixToolkitFollower(QObject* parent) : QObject(parent) {}
    ~TavrixToolkitFollower() override {
        tavrixRemoveToolkitTranslations();
        QLocale::setDefault(before_);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QFileDialog*>(watched)) follow(*dialog);
        }
        return false;
    }

private:
    // Fitted when shown and again as the folders shown load their rows (a long type comes in
    // with them).
    void follow(QFileDialog& dialog) {
        tavrixFitFileDialogColumns(dialog);
        if (dialog.property(kFileDialogFollowedProperty).toBool()) return;
        auto* model = dialog.findChild<QFileSystemModel*>();
        if (model == nullptr) return;
        dialog.setProperty(kFileDialogFollowedProperty, true);
        QPointer<QFileDialog> guard(&dialog);
        connect(model, &QFileSystemModel::directoryLoaded, &dialog, [guard] {
            if (guard && guard->isVisible()) tavrixFitFileDialogColumns(*guard);
        });
    }

    const QLocale before_;
};

}  // namespace

void tavrixFitFileDialogColumns(QFileDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) return;
    QHeaderView* header = view->header();
    if (header->count() <= kFileDialogDateColumn) return;
    const QStringList none;
    const std::pair<int, QStringList> columns[] = {{kFileDialogSizeColumn, fileDialogSizeSamples()},
                                                   {kFileDialogTypeColumn, none},
                                                   {kFileDialogDateColumn, fileDialogDateSamples()}};
    const int last = header->count() - 1;
    int rowWidth = 0;
    for (int column = 0; column <= last; ++column) {
        if (header->isSectionHidden(column)) continue;
        // The last column stretches over whatever the row leaves: it counts for what it needs.
        const bool stretched = column == last && header->stretchLastSection();
        int width = stretched ? 0 : header->sectionSize(column);
        for (const auto& [fitted, samples] : columns) {
            if (fitted != column) continue;
            const int needs = fileDialogColumnNeeds(*view, column, samples);
            if (stretched) {
                width = needs;
            } else if (needs > width) {
                width = needs;
                header->resizeSection(column, width);
            }
        }
        rowWidth += width;
    }
    if (!view->isVisibleTo(&dialog)) return;
    // The row whole, with the vertical scroll bar's room kept, beside the places ("Computador",
    // "home"), which the dialog also opens too narrow for their names.
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    const int viewNeeds = std::max(view->width(), rowWidth + scrollBar + 2 * view->frameWidth());
    auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
    auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    int placesNeeds = 0;
    if (splitter != nullptr && places != nullptr && places->isVisibleTo(&dialog) && splitter->count() == 2) {
        const QAbstractItemView& rows = *places;
        placesNeeds = std::max(places->width(), rows.sizeHintForColumn(0) + 2 * places->frameWidth() + scrollBar);
    }
    const int missing = viewNeeds - view->width() + (placesNeeds > 0 ? placesNeeds - places->width() : 0);
    if (missing <= 0) return;
    int widest = dialog.width() + missing;
    if (const QScreen* screen = dialog.screen()) widest = std::min(widest, screen->availableGeometry().width());
    if (widest > dialog.width()) dialog.resize(widest, dialog.height());
    if (placesNeeds > 0) splitter->setSizes({placesNeeds, splitter->width() - placesNeeds - splitter->handleWidth()});
}

QObject* tavrixFollowAppLanguageInToolkit(ProviderContainer& container) {
    auto* follower = new TavrixToolkitFollower(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(follower);
    const auto language = container.read(tavrixLocaleProvider);
    tavrixInstallToolkitTranslations(language->state());
    QObject::connect(language.get(), &TavrixLocaleNotifier::changed, follower,
                     [](TavrixLocale locale) { tavrixInstallToolkitTranslations(locale); });
    return follower;
}

}  // namespace tavrix
