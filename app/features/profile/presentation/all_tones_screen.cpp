/*
 * Builds a page with one row for each preset, holding a star and, for user presets, an export
 * button. Strings, favourites and user presets are each watched, and their callbacks all run
 * rebuild(), which discards the rows and makes new ones from the providers. A star click or an
 * import therefore only touches a provider, and the new state reaches the screen through the
 * watches. AllTonesRow handles its hover look by itself: setHover() runs an animation whose value
 * paintEvent() draws.
 */
#include "features/profile/presentation/all_tones_screen.h"

#include "core/prefs/preference_store.h"
#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_list_rows.h"
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/domain/tavrix_preset_display_names.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/application/tavrix_profile_providers.h"
#include "l10n/tavrix_locale_providers.h"
#include "page_kit/tavrix_pack_flows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QEnterEvent>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrix {

namespace {

enum class AllTonesGlyph { download, history, share };

// The three pack action icons, drawn on the icons' 24-unit grid.
QIcon allTonesIcon(AllTonesGlyph glyph, const QColor& color) {
    // The pixmap has 48 pixels a side and the painter scales by 2, so the point (12, 15) lands on
    // pixel (24, 30) and the pen of width 2 draws 4 pixels wide.
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (glyph) {
    case AllTonesGlyph::download:
        painter.drawLine(QPointF(12, 4), QPointF(12, 15));
        painter.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
        painter.drawPolyline(QPolygonF({QPointF(5, 16), QPointF(5, 20), QPointF(19, 20), QPointF(19, 16)}));
        break;
    case AllTonesGlyph::history: {
        // Angles count in sixteenths of a degree, counter-clockwise from three o'clock. The arc
        // starts at 120 degrees and sweeps 300, ending at 420, which is 60, so a gap of 60 degrees
        // is left at the top.
        painter.drawArc(QRectF(4, 4, 16, 16), 120 * 16, 300 * 16);
        painter.drawPolyline(QPolygonF({QPointF(12, 8), QPointF(12, 12), QPointF(15, 14)}));
        painter.drawPolyline(QPolygonF({QPointF(3, 6), QPointF(5, 9), QPointF(8, 7)}));
        break;
    }
    case AllTonesGlyph::share:
        painter.setBrush(color);
        painter.drawEllipse(QPointF(17, 6), 2.5, 2.5);
        painter.drawEllipse(QPointF(7, 12), 2.5, 2.5);
        painter.drawEllipse(QPointF(17, 18), 2.5, 2.5);
        painter.drawLine(QPointF(9, 11), QPointF(15, 7));
        painter.drawLine(QPointF(9, 13), QPointF(15, 17));
        break;
    }
    painter.end();
    return QIcon(pixmap);
}

// The tip doubles as the accessible name because the button has an icon and no text. A caller may
// set a more exact name afterwards, as rebuild() does for the export buttons.
QToolButton* allTonesAction(QWidget* parent, AllTonesGlyph glyph, const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setIcon(allTonesIcon(glyph, TavrixTheme::dark().palette().mainText));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(48, 48);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

std::vector<TavrixUserPreset> tavrixUserPresetsNewestFirst(std::vector<TavrixUserPreset> presets) {
    std::stable_sort(presets.begin(), presets.end(), [](const TavrixUserPreset& a, const TavrixUserPreset& b) {
        // Ids compare as numbers: as text, 999 would come ahead of 1000 in this descending order.
        // An id that is not a number counts as 0 and falls behind the positive ones, and equal ids
        // keep their order because the sort is stable.
        return a.id.toLongLong() > b.id.toLongLong();
    });
    return presets;
}

// Lays out only the title. rebuild() adds the buttons to this row's layout afterwards, and the
// title's stretch of 1 pushes them to the right.
AllTonesRow::AllTonesRow(const QString& objectName, const QString& title, bool favourite, QWidget* parent)
    : QFrame(parent) {
    setObjectName(objectName);
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(52);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(20, 2, 8, 2);
    auto* name = new TavrixElidedLabel(this);
    name->setWholeText(title);
    title_ = name;
    TavrixTheme::setTextRole(title_, TavrixTextRole::bodyLarge);
    line->addWidget(title_, 1);
    // setHover() reads this property back to leave a favourite's star in its own colour.
    setProperty("favourite", favourite);
    tavrixExposeRow(this, title, {favourite ? QStringLiteral("Favorito") : QString()});
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(90);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        glow_ = value.toDouble();
        update();
    });
}

void AllTonesRow::setHover(bool hovered) {
    // A repeated call with the same flag ends here, so it neither restarts the animation nor
    // raises the count.
    if (hovered == hovered_) return;
    hovered_ = hovered;
    // Counts changes of the flag, not paint events: one change asks for several repaints along the
    // animation.
    ++hoverRepaints_;
    QFont font = title_->font();
    font.setBold(hovered);
    title_->setFont(font);
    animation_->stop();
    // Starting from the present glow avoids a jump: if the pointer leaves at 0.4, the glow falls
    // from 0.4 to 0, still over the full 90 ms.
    animation_->setStartValue(glow_);
    animation_->setEndValue(hovered ? 1.0 : 0.0);
    animation_->start();
    // The buttons are added after construction, so they are looked up by object name. A factory
    // row has no export button and is passed over here.
    if (auto* share = findChild<QToolButton*>(QStringLiteral("allTonesExport"))) {
        const auto& palette = TavrixTheme::dark().palette();
        share->setIcon(allTonesIcon(AllTonesGlyph::share, hovered ? palette.mainText : palette.secondaryText));
    }
    if (auto* star = findChild<QToolButton*>(QStringLiteral("allTonesStar")); star && !property("favourite").toBool()) {
        const auto& palette = TavrixTheme::dark().palette();
        star->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 20px; border: none; }")
                                .arg(hovered ? palette.mainText.name() : palette.secondaryText.name()));
    }
}

void AllTonesRow::enterEvent(QEnterEvent* event) {
    QFrame::enterEvent(event);
    setHover(true);
}

void AllTonesRow::leaveEvent(QEvent* event) {
    QFrame::leaveEvent(event);
    setHover(false);
}

void AllTonesRow::paintEvent(QPaintEvent*) {
    const auto& palette = TavrixTheme::dark().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, palette.surface);
    if (glow_ > 0) {
        QColor tint = palette.primary;
        // At a glow of 0.5 the tint has an alpha of 0.08, and at 1 the full 0.16.
        tint.setAlphaF(0.16 * glow_);
        painter.fillPath(shape, tint);
        QColor bar = palette.primary;
        bar.setAlphaF(glow_);
        // In a row 52 high the bar is 40 high, with 6 left free above and below.
        painter.fillRect(QRectF(0, 6, 4, height() - 12), bar);
    }
}

AllTonesScreen::AllTonesScreen(ProviderContainer& container, QWidget* parent) : QWidget(parent), container_(container) {
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    const TavrixTitleBar header = tavrixTitleBar(this, column, {.actions = 2});
    connect(header.back, &QToolButton::clicked, this, [this] { tavrixPopPage(this); });
    title_ = header.title;
    import_ = allTonesAction(this, AllTonesGlyph::download, QStringLiteral("Importar som (.tavrix)"));
    imported_ = allTonesAction(this, AllTonesGlyph::history, QStringLiteral("Sons importados"));
    header.row->addWidget(import_);
    header.row->addWidget(imported_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Tab goes to the rows' buttons; the area itself would be a stop read as nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    rows_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(4);
    scroll->setWidget(rows_);
    column->addWidget(scroll, 1);

    connect(import_, &QToolButton::clicked, this, [this] {
        // refresh() is handed over as a callback and also runs on a true return; a second call
        // only invalidates the provider again.
        if (tavrixImportPackFlow(container_, this, std::nullopt, [this] { refresh(); })) refresh();
    });
    connect(imported_, &QToolButton::clicked, this, [this] {
        if (tavrixShowImportedPacks(container_, this)) refresh();
    });

    // rebuild() needs title_, rows_ and rowsLayout_, so the watches start once these exist.
    stringsWatch_ = container_.watch(tavrixStringsProvider, [this] { rebuild(); });
    favouritesWatch_ = container_.watch(tavrixFavoritePresetsProvider, [this] { rebuild(); });
    presetsWatch_ = container_.watch(tavrixMyPresetsSortedProvider, [this] { rebuild(); });
    rebuild();
}

// Walks the layout and not the children of rows_, because rebuild() takes old rows out of the
// layout at once while they live on until deleteLater() takes effect. The closing stretch has no
// widget, and labels and factory rows have no such button.
std::vector<QToolButton*> AllTonesScreen::exportButtons() const {
    std::vector<QToolButton*> out;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        if (QWidget* row = rowsLayout_->itemAt(i)->widget()) {
            if (auto* button = row->findChild<QToolButton*>(QStringLiteral("allTonesExport"))) out.push_back(button);
        }
    }
    return out;
}

// Works like exportButtons(), but the indexes of the two lists do not match: with eight factory
// rows, export button 0 sits in the same row as star 8.
std::vector<QToolButton*> AllTonesScreen::starButtons() const {
    std::vector<QToolButton*> out;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        if (QWidget* row = rowsLayout_->itemAt(i)->widget()) {
            if (auto* button = row->findChild<QToolButton*>(QStringLiteral("allTonesStar"))) out.push_back(button);
        }
    }
    return out;
}

// Leaves the rows alone: the invalidated provider is the one presetsWatch_ follows, and its
// callback rebuilds them.
void AllTonesScreen::refresh() { container_.invalidate(tavrixMyPresetsSortedProvider); }

void AllTonesScreen::rebuild() {
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater() waits for the event loop, so without hide() the old rows could still
            // show among the new ones. Deleting at once could destroy a star button in the middle
            // of its own click, since toggling a favourite leads back here.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto strings = container_.read(tavrixStringsProvider);
    title_->setText(strings->myTones());
    title_->setAccessibleName(strings->myTones());
    const auto& palette = TavrixTheme::dark().palette();
    auto* section = new QLabel(rows_);
    section->setObjectName(QStringLiteral("allTonesSection"));
    section->setText(strings->favorites().toUpper());
    section->setAccessibleName(strings->favorites());
    section->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700; letter-spacing: 2px; padding: 8px 4px;"));
    rowsLayout_->addWidget(section);

    const auto favourites = container_.read(tavrixFavoritePresetsProvider);
    // Captures by reference, as it is called only within this function. The click handlers it
    // connects outlive the call and so hold their own copies of the id and the preset.
    auto addRow = [&](const QString& rowName, const QString& id, const QString& title,
                      std::optional<TavrixUserPreset> exported) {
        const bool favourite = favourites->contains(id);
        auto* row = new AllTonesRow(rowName, title, favourite, rows_);
        auto* line = static_cast<QHBoxLayout*>(row->layout());
        if (exported) {
            auto* share = allTonesAction(row, AllTonesGlyph::share, QStringLiteral("Exportar som (.tavrix)"));
            share->setObjectName(QStringLiteral("allTonesExport"));
            // Replaces the icon from allTonesAction(), drawn in the main text colour, with the
            // colour setHover() gives a row that is not hovered.
            share->setIcon(allTonesIcon(AllTonesGlyph::share, palette.secondaryText));
            share->setAccessibleName(QStringLiteral("Exportar som (.tavrix): ") + title);
            const TavrixUserPreset preset = *exported;
            connect(share, &QToolButton::clicked, this, [this, preset] { tavrixExportPresetFlow(container_, this, preset); });
            line->addWidget(share);
        }
        auto* star = new QToolButton(row);
        star->setObjectName(QStringLiteral("allTonesStar"));
        star->setText(favourite ? QStringLiteral("★") : QStringLiteral("☆"));
        star->setCheckable(true);
        star->setChecked(favourite);
        star->setFixedSize(44, 44);
        star->setAutoRaise(true);
        star->setCursor(Qt::PointingHandCursor);
        star->setAccessibleName((favourite ? QStringLiteral("Desmarcar favorito: ") : QStringLiteral("Marcar favorito: ")) +
                                title);
        star->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 20px; border: none; }")
                                .arg(favourite ? palette.primary.name() : palette.secondaryText.name()));
        // The click changes only the favourites; the star's text, colour and accessible name
        // follow when favouritesWatch_ rebuilds the rows.
        connect(star, &QToolButton::clicked, this,
                [this, id] { container_.read(tavrixFavoritePresetsProvider)->toggle(id); });
        line->addWidget(star);
        rowsLayout_->addWidget(row);
    };
    for (const auto& preset : tavrixFactoryPresets()) {
        const QString id = preset->id();
        // A factory preset without a display name shows its id, and nullopt leaves out the export
        // button.
        addRow(QStringLiteral("allTonesFactoryRow"), id, tavrixPresetDisplayName(id).value_or(id), std::nullopt);
    }
    const auto presets = container_.read(tavrixMyPresetsSortedProvider);
    // The value is tested before loading(), so a list still held during a new read stays on
    // screen. With neither, only the factory rows appear.
    if (presets->value) {
        for (const auto& preset : *presets->value) addRow(QStringLiteral("allTonesRow"), preset.id, preset.name, preset);
    } else if (presets->loading()) {
        // The vault is still putting presets back: the list says so rather than show part of it.
        auto* wait = new QLabel(rows_);
        wait->setObjectName(QStringLiteral("allTonesLoading"));
        // The text is copied into a QString before the temporary that owns it is destroyed at the
        // end of the statement.
        wait->setText(QString::fromUtf8(TavrixUserPresetsLoading().what()));
        wait->setAccessibleName(wait->text());
        TavrixTheme::setTextRole(wait, TavrixTextRole::bodyMedium);
        rowsLayout_->addWidget(wait);
    }
    rowsLayout_->addStretch(1);
}

}  // namespace tavrix
