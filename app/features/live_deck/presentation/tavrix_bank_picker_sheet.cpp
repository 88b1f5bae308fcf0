/*
 * Lets the player pick a bank: reads the saved song boards, lists them below the factory banks and
 * hands the chosen entry to one of two callbacks. A press on a row becomes `tapped`, which the
 * sheet turns into a signal carrying the row's index; the show function looks that index up in the
 * same vectors the sheet was built from. The sheet only reports a choice and applies nothing
 * itself. The work runs from the event loop after the call has returned, so the page is guarded by
 * a QPointer throughout.
 */
#include "features/live_deck/presentation/tavrix_bank_picker_sheet.h"

#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_theme.h"
#include "core/logging/tavrix_console_log.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_sheet.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tavrix {

namespace {

// The same colour as the #00C8FF border in the selected row's style sheet; change both together.
const QColor kCyan(0x00, 0xC8, 0xFF);

QLabel* sectionLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    TavrixTheme::setTextRole(label, TavrixTextRole::labelLarge);
    label->setStyleSheet(QStringLiteral("color: #8A93A6; letter-spacing: 1px; padding-top: 8px;"));
    return label;
}

}  // namespace

// The selected look is fixed here: style, mark and accessible state are all chosen once from
// `selected`, so showing another bank as current takes a new row.
TavrixBankPickerRow::TavrixBankPickerRow(bool song, const QString& name, bool selected, QWidget* parent)
    : QFrame(parent), selected_(selected) {
    setObjectName(QStringLiteral("bankPickerRow"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(name);
    // Space and Enter press it too.
    tavrixReadAsButton(this, [this] { emit tapped(); });
    // The current bank reads checked: its check mark says no more.
    if (selected) tavrixSetReadChecked(this, true);
    setProperty("selected", selected);
    // The rule names the row's object because QLabel is itself a QFrame: a bare QFrame rule would
    // also draw the box around the icon, name and mark inside.
    setStyleSheet(selected ? QStringLiteral("QFrame#bankPickerRow { background: #1F2633; border: 1.5px solid #00C8FF;"
                                            " border-radius: 12px; }")
                           : QStringLiteral("QFrame#bankPickerRow { background: #161B24; border: 1px solid #1F2633;"
                                            " border-radius: 12px; }"));
    const auto& palette = TavrixTheme::dark().palette();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setPixmap(tavrixIconPixmap(song ? TavrixIcon::songList : TavrixIcon::factory, palette.secondary, 22,
                                   devicePixelRatioF()));
    row->addWidget(icon);
    name_ = new QLabel(name, this);
    TavrixTheme::setTextRole(name_, TavrixTextRole::bodyLarge);
    name_->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    // The name takes all the spare width, which keeps the mark at the right edge.
    row->addWidget(name_, 1);
    auto* mark = new QLabel(this);
    mark->setObjectName(selected ? QStringLiteral("bankPickerCheck") : QStringLiteral("bankPickerChevron"));
    tavrixReadAsDecoration(mark);
    mark->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    mark->setPixmap(selected ? tavrixIconPixmap(TavrixIcon::checkCircle, kCyan, 22, devicePixelRatioF())
                             : tavrixIconPixmap(TavrixIcon::chevronRight, QColor(0x8A, 0x93, 0xA6), 22, devicePixelRatioF()));
    row->addWidget(mark);
}

QString TavrixBankPickerRow::name() const { return name_->text(); }

void TavrixBankPickerRow::mouseReleaseEvent(QMouseEvent* event) {
    // The choice is made on release and only inside the row, so a player who pressed the wrong row
    // can slide off it and let go without changing bank.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

// Both vectors are read only during construction. The signals carry plain indexes into them, so
// the receiver must look them up in vectors with the same content and order.
TavrixBankPickerSheet::TavrixBankPickerSheet(const QString& currentBankId,
                                             const std::vector<TavrixFactoryBankContent>& contents,
                                             const std::vector<TavrixSongBoard>& boards, QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(QStringLiteral("TROCAR BANK"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 4, 20, 20);
    column->setSpacing(8);
    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("bankPickerTitle"));
    TavrixTheme::setTextRole(title, TavrixTextRole::headlineMedium);
    column->addWidget(title);

    column->addWidget(sectionLabel(this, QStringLiteral("BANKS DE FABRICA")));
    for (size_t i = 0; i < contents.size(); ++i) {
        const auto& bank = contents[i].bank;
        auto* row = new TavrixBankPickerRow(false, bank.name, bank.id == currentBankId, this);
        factoryRows_.push_back(row);
        // `i` is captured by value, so each row keeps its own index after the loop has moved on.
        connect(row, &TavrixBankPickerRow::tapped, this, [this, i] { emit factoryChosen(static_cast<int>(i)); });
        column->addWidget(row);
    }

    column->addWidget(sectionLabel(this, QStringLiteral("MEUS BANKS")));
    if (boards.empty()) {
        auto* none = new QLabel(QStringLiteral("Nenhuma musica/bank salvo ainda."), this);
        none->setObjectName(QStringLiteral("bankPickerEmpty"));
        TavrixTheme::setTextRole(none, TavrixTextRole::bodyMedium);
        column->addWidget(none);
    }
    for (size_t i = 0; i < boards.size(); ++i) {
        // Song boards are matched with a "song:" prefix and factory banks by their bare id. With a
        // current id of "song:7", the board whose id is "7" is marked, while a factory bank with
        // id "7" is not.
        const bool selected = QStringLiteral("song:") + boards[i].id == currentBankId;
        auto* row = new TavrixBankPickerRow(true, boards[i].songName, selected, this);
        songRows_.push_back(row);
        connect(row, &TavrixBankPickerRow::tapped, this, [this, i] { emit songChosen(static_cast<int>(i)); });
        column->addWidget(row);
    }
    // Takes up the height left over in a tall sheet, so the rows stay together at the top.
    column->addStretch(1);
}

void showTavrixBankPickerSheet(QWidget* page, const QString& currentBankId,
                               std::vector<TavrixFactoryBankContent> contents,
                               std::function<void(const TavrixFactoryBankContent&)> onFactory,
                               std::function<void(const TavrixSongBoard&)> onSongBoard,
                               std::shared_ptr<PreferenceStore> preferences, std::function<void(QDialog*)> shown) {
    QPointer<QWidget> guard(page);
    // Runs once control is back in the event loop; with `page` as context, Qt drops the call if
    // the page is destroyed first. Everything is captured by value because the arguments are gone
    // by then.
    QTimer::singleShot(0, page, [guard, currentBankId, contents = std::move(contents), onFactory = std::move(onFactory),
                                 onSongBoard = std::move(onSongBoard), preferences, shown = std::move(shown)] {
        if (!guard) return;
        std::vector<TavrixSongBoard> boards;
        // A failed read is logged and ends here: no sheet opens and `shown` is not called. Without
        // the catch the exception would escape into Qt's event loop.
        try {
            boards = TavrixSongPresetStore(preferences).loadAll();
        } catch (const std::exception& e) {
            tavrixConsoleLog(QStringLiteral("TAVRIX SONGS: músicas não carregadas: ") + QString::fromUtf8(e.what()));
            return;
        }
        auto* content = new TavrixBankPickerSheet(currentBankId, contents, boards);
        QDialog* sheet = openTavrixDraggableSheet(guard, content, TavrixSheetHeights{0.35, 0.6, 0.9}, {});
        QPointer<QDialog> sheetGuard(sheet);
        // The lambda keeps its own copy of `contents`, the list the rows were made from, so the
        // indexes agree: the second factory row emits 1 and gets `contents.at(1)`.
        QObject::connect(content, &TavrixBankPickerSheet::factoryChosen, sheet,
                         [sheetGuard, guard, contents, onFactory](int index) {
                             // The sheet is closed before the callback, so whatever the callback
                             // shows does not open under it. The page is checked after closing,
                             // just before it is needed.
                             if (sheetGuard) sheetGuard->close();
                             if (guard && onFactory) onFactory(contents.at(static_cast<size_t>(index)));
                         });
        QObject::connect(content, &TavrixBankPickerSheet::songChosen, sheet,
                         [sheetGuard, guard, boards, onSongBoard](int index) {
                             if (sheetGuard) sheetGuard->close();
                             if (guard && onSongBoard) onSongBoard(boards.at(static_cast<size_t>(index)));
                         });
        // Comes last, so whoever receives the sheet can tap a row straight away and find both
        // choices connected.
        if (shown) shown(sheet);
    });
}

}  // namespace tavrix
