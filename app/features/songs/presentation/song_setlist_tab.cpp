/*
 * Shows the entries of the active show as a list that can be reordered, linked to boards, given
 * another track or shortened. Four provider watches lead to refresh(), which reads all the data
 * again and builds the rows anew. Edits go to the setlist repository and leave shown_ alone, so
 * shown_ changes only in refresh(). Drags, keys and screen reader moves meet in
 * onSetlistReorder(), while a typed order is parsed and sent whole. Rows refer to entries by their
 * index in shown_, so the list and shown_ must be filled together.
 */
#include "features/songs/presentation/song_setlist_tab.h"

#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_list_rows.h"
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_sheet.h"
#include "design_system/tavrix_theme.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/songs/presentation/song_page_parts.h"
#include "features/songs/presentation/song_row_list.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tavrix {

namespace {

// Only the first line becomes the accessible name: "Riff\nBanda" is named "Riff". A text with a
// second line also gets the taller row, 56 instead of 44.
QPushButton* setlistSheetRow(QWidget* parent, const QString& text, const QColor& colour) {
    auto* row = new QPushButton(songButtonText(text), parent);
    row->setAccessibleName(text.section(QLatin1Char('\n'), 0, 0));
    row->setMinimumHeight(text.contains(QLatin1Char('\n')) ? 56 : 44);
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 12px; background: transparent;"
                                      " border: none; border-radius: 8px; color: %1; }"
                                      " QPushButton:hover { background: rgba(255, 255, 255, 0.06); }")
                           .arg(colour.name()));
    return row;
}

// Gives the first number of the "filled/total presets" line in the board sheet.
int filledSlots(const TavrixSongBoard& board) {
    return static_cast<int>(std::count_if(board.songSlots.begin(), board.songSlots.end(),
                                          [](const auto& slot) { return slot.has_value(); }));
}

// These texts are both the identifiers of the move actions and what is read aloud, so
// actionNames() and doAction() must share them.
const QString kSetlistMoveUp = QStringLiteral("Mover para cima");
const QString kSetlistMoveDown = QStringLiteral("Mover para baixo");

// The setlist's list, whose rows are widgets and never editors. The view takes a row widget that
// can have the focus for an open editor: it moved the focus into the row under a press and then
// ignored the mouse, so no drag started from a handle, and a focused row ignored presses.
class SongSetlistList : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    // Refusing here covers every trigger, so no click or key opens an editor over a row.
    bool edit(const QModelIndex&, EditTrigger, QEvent*) override { return false; }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Focus arriving in a row widget skips the item view's own filter and goes straight to the
        // scroll area's. Events of the list and its viewport, and other events of the rows, still
        // take the usual path.
        if (event->type() == QEvent::FocusIn && watched != this && watched != viewport()) {
            return QAbstractScrollArea::eventFilter(watched, event);
        }
        return QListWidget::eventFilter(watched, event);
    }
};

// One entry of the setlist as drawn over its list item. The row's buttons and its drag are
// offered as the row's own actions and keys: Enter opens the board sheet, the Menu key or
// Shift+F10 the "⋮" menu, and Alt+Up / Alt+Down move the entry one place, as a drag would; Tab
// goes from row to row.
class SongSetlistRow : public QWidget {
public:
    // move is called with -1 or 1. The two flags are fixed for the life of the row, which is
    // enough because refresh() makes new rows whenever the order is read again.
    SongSetlistRow(qint64 entryId, std::function<void(int)> move, bool canMoveUp, bool canMoveDown)
        : entryId_(entryId), move_(std::move(move)), canMoveUp_(canMoveUp), canMoveDown_(canMoveDown) {
        setObjectName(QStringLiteral("setlistRow"));
        // Reached by Tab, not by a click: a click on the row belongs to the list.
        setFocusPolicy(Qt::TabFocus);
    }

    // The buttons are children of the row and so can only be made after it; until this call both
    // pointers are null, which the keys and actions allow for.
    void setButtons(QToolButton* board, QToolButton* menu) {
        board_ = board;
        menu_ = menu;
    }
    qint64 entryId() const { return entryId_; }
    QToolButton* boardButton() const { return board_; }
    QToolButton* menuButton() const { return menu_; }
    // Only the sign counts: a negative step asks about up, anything else about down.
    bool canMove(int by) const { return by < 0 ? canMoveUp_ : canMoveDown_; }
    // The limit is checked here as well because the keys and doAction() call this without asking
    // canMove() first.
    void move(int by) {
        if (canMove(by) && move_) move_(by);
    }
    // Under its button, without the modal loop a click on an instant-popup button runs, so a
    // screen reader's action returns at once.
    void openMenu() {
        // Popping the menu up goes around the button, so its enabled state has to be asked here.
        // The point is the button's lower left corner on the screen.
        if (menu_ && menu_->menu() && menu_->isEnabled()) menu_->menu()->popup(menu_->mapToGlobal(QPoint(0, menu_->height())));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The list item draws the row's background; a focused row shows a ring.
        if (!hasFocus()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath ring;
        // The inset keeps the one pixel line and its smoothing inside the widget, where they are
        // not clipped.
        ring.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
        painter.setPen(QPen(QColor::fromRgb(kSongAccentRgb), 1, Qt::DotLine));
        painter.drawPath(ring);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Enter on the number pad arrives with the keypad modifier; without removing it the test
        // for no modifier would fail.
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
            // Emits the same clicked signal as the mouse, so keyboard and pointer open the sheet
            // by one path. A disabled button ignores it.
            if (board_) board_->click();
        } else if ((key == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
                   (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
            openMenu();
        } else if ((key == Qt::Key_Up || key == Qt::Key_Down) && modifiers == Qt::AltModifier) {
            // At either end move() does nothing, yet the key is still accepted below, so Alt+Up on
            // the first row does not travel on to the list.
            move(key == Qt::Key_Up ? -1 : 1);
        } else {
            // Returns before accept(), so a key the row has no use for can go on to its parent.
            QWidget::keyPressEvent(event);
            return;
        }
        event->accept();
    }

private:
    // Identifies the entry across a rebuild: the place may change, the id does not, and refresh()
    // uses it to give the focus back.
    qint64 entryId_;
    std::function<void(int)> move_;
    bool canMoveUp_;
    bool canMoveDown_;
    QToolButton* board_ = nullptr;
    QToolButton* menu_ = nullptr;
};

// The row as a screen reader sees it: a list item whose actions are its buttons, under the
// buttons' names, and its moves.
class SongSetlistRowAccessible : public SongRowAccessible {
public:
    explicit SongSetlistRowAccessible(SongSetlistRow* row) : SongRowAccessible(row) {}

    // The moves depend on the place: the first of several rows offers only down, the last only up
    // and a single row neither. The widget's own actions follow ours.
    QStringList actionNames() const override {
        QStringList names;
        for (QToolButton* button : {row()->boardButton(), row()->menuButton()}) {
            if (button && button->isEnabled()) names << button->accessibleName();
        }
        if (row()->canMove(-1)) names << kSetlistMoveUp;
        if (row()->canMove(1)) names << kSetlistMoveDown;
        return names + QAccessibleWidget::actionNames();
    }
    // Actions are told apart by the button's accessible name, the same text actionNames() handed
    // out. A name that is not ours goes to the toolkit.
    void doAction(const QString& name) override {
        if (isButton(name, row()->boardButton())) {
            if (row()->boardButton()->isEnabled()) row()->boardButton()->click();
        } else if (isButton(name, row()->menuButton())) {
            row()->openMenu();
        } else if (name == kSetlistMoveUp || name == kSetlistMoveDown) {
            row()->move(name == kSetlistMoveUp ? -1 : 1);
        } else {
            QAccessibleWidget::doAction(name);
        }
    }
    // These must match what SongSetlistRow::keyPressEvent() takes, since they are what a screen
    // reader announces. The keys are written the way the platform writes them.
    QStringList keyBindingsForAction(const QString& name) const override {
        const auto keys = [](std::initializer_list<QKeyCombination> combos) {
            QStringList out;
            for (QKeyCombination combo : combos) out << QKeySequence(combo).toString(QKeySequence::NativeText);
            return out;
        };
        if (isButton(name, row()->boardButton())) return keys({Qt::Key_Return});
        if (isButton(name, row()->menuButton())) return keys({Qt::Key_Menu, Qt::ShiftModifier | Qt::Key_F10});
        if (name == kSetlistMoveUp) return keys({Qt::AltModifier | Qt::Key_Up});
        if (name == kSetlistMoveDown) return keys({Qt::AltModifier | Qt::Key_Down});
        return QAccessibleWidget::keyBindingsForAction(name);
    }
    QString localizedActionName(const QString& name) const override {
        // Our names already are display text and go out as they are; the toolkit's own, such as
        // the one that sets the focus, are translated by the base class.
        return isOurs(name) ? name : QAccessibleWidget::localizedActionName(name);
    }
    // A button is described by its tooltip, while a move has no longer text and is described by
    // its name.
    QString localizedActionDescription(const QString& name) const override {
        if (isButton(name, row()->boardButton())) return row()->boardButton()->toolTip();
        if (isButton(name, row()->menuButton())) return row()->menuButton()->toolTip();
        return isOurs(name) ? name : QAccessibleWidget::localizedActionDescription(name);
    }

private:
    // Holds because the constructor takes nothing but a SongSetlistRow.
    SongSetlistRow* row() const { return static_cast<SongSetlistRow*>(widget()); }
    // A row whose buttons are not set yet matches no button name.
    static bool isButton(const QString& name, const QToolButton* button) { return button && button->accessibleName() == name; }
    bool isOurs(const QString& name) const {
        return isButton(name, row()->boardButton()) || isButton(name, row()->menuButton()) || name == kSetlistMoveUp ||
               name == kSetlistMoveDown;
    }
};

QAccessibleInterface* songSetlistRowAccessible(const QString&, QObject* object) {
    // Asked for every object's class and base classes: only a whole row answers (a row being
    // destroyed is no longer one).
    if (auto* row = dynamic_cast<SongSetlistRow*>(object)) return new SongSetlistRowAccessible(row);
    // Null leaves the object to the toolkit's other factories.
    return nullptr;
}

}  // namespace

// Builds a stack of two pages, the placeholder and the body with the order field and the list,
// then registers the watches. They come last because refresh() uses nearly every widget made here.
SongSetlistTab::SongSetlistTab(ProviderContainer& container, std::function<void(const LibraryTrack&)> selectTrack,
                               QWidget* parent)
    : QWidget(parent), container_(container), selectTrack_(std::move(selectTrack)) {
    // Static, so the factory is installed once however many tabs are made.
    static const bool accessibleRows = [] {
        QAccessible::installFactory(songSetlistRowAccessible);
        return true;
    }();
    (void)accessibleRows;
    const auto& palette = TavrixTheme::dark().palette();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);

    placeholder_ = new QLabel(stack_);
    placeholder_->setObjectName(QStringLiteral("setlistPlaceholder"));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    TavrixTheme::setTextRole(placeholder_, TavrixTextRole::bodyLarge);
    stack_->addWidget(placeholder_);

    auto* body = new QWidget(stack_);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto* reorderRow = new QHBoxLayout;
    reorderField_ = new QLineEdit(body);
    reorderField_->setObjectName(QStringLiteral("setlistReorderField"));
    reorderField_->setPlaceholderText(QStringLiteral("Nova ordem: 3,5,1,2,4"));
    reorderField_->setAccessibleName(reorderField_->placeholderText());
    reorderField_->setMinimumHeight(40);
    // Enter in the field and the button below take the same path.
    connect(reorderField_, &QLineEdit::returnPressed, this, &SongSetlistTab::applyTypedReorder);
    reorderRow->addWidget(reorderField_, 1);
    applyButton_ = new QPushButton(QStringLiteral("Aplicar"), body);
    applyButton_->setObjectName(QStringLiteral("setlistApply"));
    applyButton_->setAccessibleName(applyButton_->text());
    applyButton_->setMinimumHeight(40);
    connect(applyButton_, &QPushButton::clicked, this, &SongSetlistTab::applyTypedReorder);
    reorderRow->addWidget(applyButton_);
    bodyLayout->addLayout(reorderRow);
    reorderError_ = new QLabel(body);
    reorderError_->setObjectName(QStringLiteral("setlistReorderError"));
    reorderError_->setWordWrap(true);
    reorderError_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.error.name()));
    // Stays hidden until applyTypedReorder() turns down an order.
    reorderError_->hide();
    bodyLayout->addWidget(reorderError_);
    empty_ = new QLabel(QStringLiteral("Setlist vazia"), body);
    empty_->setObjectName(QStringLiteral("setlistEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    TavrixTheme::setTextRole(empty_, TavrixTextRole::bodyLarge);
    bodyLayout->addWidget(empty_, 1);
    list_ = new SongSetlistList(body);
    list_->setObjectName(QStringLiteral("setlistList"));
    list_->setAccessibleName(QStringLiteral("SETLIST"));
    // refresh() gives each entry its widget at once, so the callbacks for rows without one stay
    // empty. Between the making of an item and of its widget the row is read from the item, with
    // no actions.
    songReadRowsAsListItems(list_, {[this](int row) {
                                        QListWidgetItem* item = list_->item(row);
                                        return item ? list_->itemWidget(item) : nullptr;
                                    },
                                    {},
                                    {}});
    // Rows can be dropped only within this list, and the default action makes a drop a move and
    // not a copy.
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSpacing(2);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; }"
                                        " QListWidget::item { background: %1; border-radius: 8px; }")
                             .arg(palette.surface.name()));
    // Single selection means a drag carries one row, so the end of the moved range is not needed.
    // The destination is counted as if the row were still in its old place.
    connect(list_->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int start, int, const QModelIndex&, int row) { rowsMoved(start, row); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { tapEntry(list_->row(item)); });
    bodyLayout->addWidget(list_, 1);
    // The second page, index 1, which refresh() selects by that number; another page added before
    // it would be shown instead.
    stack_->addWidget(body);

    // Whichever provider changed, the same full refresh follows, because one row mixes entry,
    // track and board.
    const auto refreshSoon = [this] { refresh(); };
    activeWatch_ = container_.watch(activeShowIdProvider, refreshSoon);
    entriesWatch_ = container_.watch(activeShowSetlistProvider, refreshSoon);
    tracksWatch_ = container_.watch(libraryTracksProvider, refreshSoon);
    boardsWatch_ = container_.watch(tavrixSongBoardsProvider, refreshSoon);
    // Fills the page from what the providers hold now, without waiting for the first change.
    refresh();
}

// Gives the message now in view: the placeholder page's text, "Setlist vazia" for a show without
// entries, or an empty string when rows are shown. isVisibleTo() answers even while the tab itself
// is not on screen.
QString SongSetlistTab::placeholderText() const {
    return stack_->currentWidget() == placeholder_ ? placeholder_->text() : (empty_->isVisibleTo(this) ? empty_->text() : QString());
}

// None when the library list does not hold the id, which is also the case while that list has no
// value; makeRow() then writes "(música removida)".
std::optional<LibraryTrack> SongSetlistTab::trackOf(const SetlistItem& entry) const {
    for (const LibraryTrack& track : tracks_) {
        if (track.id == entry.trackId) return track;
    }
    return std::nullopt;
}

// The pointer leads into boards_ and dies when refresh() fills it again, so it serves only while a
// row is being built. Null stands both for an entry without a link and for a link to a board not
// in the list.
const TavrixSongBoard* SongSetlistTab::boardOf(const SetlistItem& entry) const {
    if (!entry.presetId) return nullptr;
    for (const TavrixSongBoard& board : boards_) {
        if (board.id == *entry.presetId) return &board;
    }
    return nullptr;
}

// Tracks and boards are read first, as makeRow() looks them up. The early returns only switch to
// the placeholder: shown_ and the rows stay as they were behind it.
void SongSetlistTab::refresh() {
    const auto tracks = container_.read(libraryTracksProvider);
    tracks_ = tracks->value.value_or(std::vector<LibraryTrack>());
    const auto boards = container_.read(tavrixSongBoardsProvider);
    // With an error the rows are drawn as unlinked, though the entries keep their board ids.
    boards_ = boards->error.isEmpty() ? boards->boards : std::vector<TavrixSongBoard>();
    if (!container_.read(activeShowIdProvider)->state()) {
        placeholder_->setText(QStringLiteral("Selecione um Show para ver a Setlist"));
        stack_->setCurrentWidget(placeholder_);
        return;
    }
    const auto entries = container_.read(activeShowSetlistProvider);
    // While loading the placeholder is blank; a failure is written out after "Erro: ".
    if (entries->loading() || !entries->error.isEmpty()) {
        placeholder_->setText(entries->loading() ? QString() : QStringLiteral("Erro: ") + entries->error);
        stack_->setCurrentWidget(placeholder_);
        return;
    }
    stack_->setCurrentIndex(1);
    // Reading the value relies on the two tests above: neither loading nor failed means there is
    // one.
    shown_ = *entries->value;
    empty_->setVisible(shown_.empty());
    list_->setVisible(!shown_.empty());
    // A row moved or relinked from the keyboard is made anew: the new one keeps the focus.
    std::optional<qint64> focusedEntry;
    // Must run before the list is cleared, which destroys the row. The window's focus widget is
    // asked, not the application's, so the focus is remembered even while another window is
    // active.
    if (auto* focused = dynamic_cast<SongSetlistRow*>(window()->focusWidget()); focused && list_->isAncestorOf(focused)) {
        focusedEntry = focused->entryId();
    }
    // Tells rowsMoved() that changes in the model now come from here and not from a drag.
    rebuilding_ = true;
    list_->clear();
    for (size_t i = 0; i < shown_.size(); ++i) {
        // Passing the list as parent appends the item, so items keep the order of shown_.
        auto* item = new QListWidgetItem(list_);
        auto* row = static_cast<SongSetlistRow*>(makeRow(shown_[i], static_cast<int>(i) + 1));
        // A screen reader reads the row widget, with its actions, as the list's item.
        tavrixExposeRow(item, row->accessibleName(), {});
        // Raises the height alone: a hint of 300 by 44 becomes 300 by 60, and one 72 high stays as
        // it is.
        item->setSizeHint(row->sizeHint().expandedTo(QSize(0, 60)));
        // The list owns the widget from here on and deletes it with its item, so the next clear()
        // takes the old rows along.
        list_->setItemWidget(item, row);
        // If the focused entry was removed, no id matches and the focus is not set.
        if (focusedEntry && *focusedEntry == shown_[i].id) row->setFocus(Qt::OtherFocusReason);
    }
    rebuilding_ = false;
}

// place counts from 1, as the user sees it, and index from 0, as shown_ is addressed. The entry
// must already be in shown_, because its size decides whether the row can move down.
QWidget* SongSetlistTab::makeRow(const SetlistItem& entry, int place) {
    const auto& palette = TavrixTheme::dark().palette();
    const auto track = trackOf(entry);
    const TavrixSongBoard* board = boardOf(entry);
    const int index = place - 1;
    // Targets are counted before the row is taken out, as in a drag. From index 1, up asks for 0;
    // down asks for 3, which onSetlistReorder() turns into 2 once the row has been removed.
    auto* row = new SongSetlistRow(
        entry.id, [this, index](int by) { onSetlistReorder(shown_, index, by < 0 ? index - 1 : index + 2); }, index > 0,
        place < static_cast<int>(shown_.size()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 6, 6);
    auto* number = new QLabel(QString::number(place), row);
    number->setObjectName(QStringLiteral("setlistPlace"));
    number->setMinimumWidth(28);
    number->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(palette.primary.name()));
    layout->addWidget(number);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Long names are cut to the row, not widening it past its buttons.
    auto* title = new TavrixElidedLabel(row);
    // An entry outlives its track here: it keeps its row and place, with a note instead of the
    // title.
    title->setWholeText(track ? track->title : QString::fromUtf8("(música removida)"));
    title->setObjectName(QStringLiteral("setlistTitle"));
    TavrixTheme::setTextRole(title, TavrixTextRole::bodyLarge);
    if (!track) title->setStyleSheet(QStringLiteral("color: %1;").arg(palette.secondaryText.name()));
    texts->addWidget(title);
    // The second line appears only when the board is found, so a link to a missing board looks
    // like no link.
    if (board) {
        auto* boardName = new TavrixElidedLabel(row);
        boardName->setWholeText(board->songName);
        boardName->setObjectName(QStringLiteral("setlistBoardName"));
        boardName->setStyleSheet(QStringLiteral("color: %1;").arg(palette.secondaryText.name()));
        texts->addWidget(boardName);
    }
    layout->addLayout(texts, 1);
    auto* bookmark = songSymbolButton(row, QString(), QStringLiteral("Selecionar Song Board"));
    bookmark->setIcon(tavrixIcon(TavrixIcon::bookmarks, board ? palette.primary : palette.secondaryText));
    bookmark->setIconSize(QSize(22, 22));
    bookmark->setObjectName(QStringLiteral("setlistBoardButton"));
    // The row's actions and keys: Tab does not stop on them besides the row.
    bookmark->setFocusPolicy(Qt::NoFocus);
    bookmark->setProperty("linked", board != nullptr);
    // A linked board shows in the primary colour without a border, an entry without one in grey
    // with a thin outline.
    bookmark->setStyleSheet(QStringLiteral("QToolButton { font-size: 18px; color: %1; border: %2; border-radius: 8px; }")
                                .arg(board ? palette.primary.name() : palette.secondaryText.name(),
                                     board ? QStringLiteral("none")
                                           : QStringLiteral("1px solid ") + palette.secondaryText.name()));
    // entry refers into shown_, which the next refresh() overwrites, so the handlers below keep a
    // copy.
    const SetlistItem copy = entry;
    // boards_ is read at the click, so the sheet lists the boards known then and not those of the
    // time the row was made.
    connect(bookmark, &QToolButton::clicked, this, [this, copy] { pickSongBoardForItem(copy, boards_); });
    layout->addWidget(bookmark);
    auto* more = songSymbolButton(row, QStringLiteral("⋮"), QString::fromUtf8("Opções da música"));
    more->setObjectName(QStringLiteral("setlistMenu"));
    more->setFocusPolicy(Qt::NoFocus);
    more->setPopupMode(QToolButton::InstantPopup);
    // A child of its button, so it goes when the row is rebuilt; its actions call the tab.
    auto* menu = new QMenu(more);
    menu->addAction(QString::fromUtf8("Trocar música"), this, [this, copy] { replaceSetlistItem(copy); });
    menu->addAction(QStringLiteral("Remover"), this, [this, copy] { removeEntry(copy); });
    more->setMenu(menu);
    layout->addWidget(more);
    // A plain label that takes no mouse press itself: the press passes up to the list, which
    // starts the drag.
    auto* handle = new QLabel(QStringLiteral("≡"), row);
    handle->setObjectName(QStringLiteral("setlistDragHandle"));
    handle->setAccessibleName(QStringLiteral("Arrastar"));
    handle->setToolTip(QStringLiteral("Arrastar"));
    handle->setStyleSheet(QStringLiteral("color: %1; font-size: 20px; padding: 0 8px;").arg(palette.secondaryText.name()));
    handle->setCursor(Qt::OpenHandCursor);
    layout->addWidget(handle);
    // Without this Enter, the Menu key and the row's accessible actions would have no buttons to
    // work on.
    row->setButtons(bookmark, more);
    // "1, Riff em Mi, Show de sábado": the place, the title and the linked board, as shown.
    tavrixExposeRow(row, tavrixRowDescription({QString::number(place), title->wholeText(), board ? board->songName : QString()}), {});
    return row;
}

// Reached after the list has moved the row, while shown_ still has the order from before the drag;
// that old order is what both indices refer to.
void SongSetlistTab::rowsMoved(int from, int to) {
    if (rebuilding_) return;
    const std::vector<SetlistItem> entries = shown_;
    onSetlistReorder(entries, from, to);
}

// newIndex is the gap to move to, counted before the entry is taken out. With A, B, C, D, moving 0
// to 3 leaves B, C, D, puts A at 2 and gives B, C, A, D. Moving 3 to 1 needs no correction and
// gives A, D, B, C.
void SongSetlistTab::onSetlistReorder(const std::vector<SetlistItem>& entries, int oldIndex, int newIndex) {
    const auto showId = container_.read(activeShowIdProvider)->state();
    // Without an active show there is nothing to store the order under, and an index outside the
    // entries is ignored.
    if (!showId || oldIndex < 0 || oldIndex >= static_cast<int>(entries.size())) return;
    std::vector<SetlistItem> copy = entries;
    const SetlistItem moved = copy[oldIndex];
    copy.erase(copy.begin() + oldIndex);
    // The size is the one after the removal, so the highest place allowed is the end of the list,
    // and a target beyond it lands there.
    const int at = std::clamp(oldIndex < newIndex ? newIndex - 1 : newIndex, 0, static_cast<int>(copy.size()));
    copy.insert(copy.begin() + at, moved);
    std::vector<qint64> ids;
    for (const SetlistItem& item : copy) ids.push_back(item.id);
    // The ids of the whole setlist are sent in their new order, not just the one that moved.
    container_.read(setlistRepositoryProvider)->reorder(*showId, ids, [](SongResult<SongNone>) {});
}

void SongSetlistTab::applyTypedReorder() {
    const auto showId = container_.read(activeShowIdProvider)->state();
    if (!showId) return;
    // Checked against shown_, the same entries whose place numbers the user reads in the rows.
    const auto ids = SetlistRepository::parseReorderSequence(reorderField_->text(), shown_);
    if (!ids) {
        // The typed text is left in the field so that it can be corrected.
        reorderError_->setText(
            QString::fromUtf8("Sequência inválida — confira números repetidos, fora do intervalo ou faltando."));
        reorderError_->show();
        return;
    }
    container_.read(setlistRepositoryProvider)->reorder(*showId, *ids, [](SongResult<SongNone>) {});
    // Also takes away the message of an earlier failed try.
    reorderError_->clear();
    reorderError_->hide();
    reorderField_->clear();
}

// Selecting does nothing for an index outside the setlist or for an entry whose track is not in
// the library list.
void SongSetlistTab::tapEntry(int index) {
    if (index < 0 || index >= static_cast<int>(shown_.size())) return;
    if (const auto track = trackOf(shown_[index]); track && selectTrack_) selectTrack_(*track);
}

// Sends just the entry's id; its row stays until refresh() builds the list again.
void SongSetlistTab::removeEntry(const SetlistItem& entry) {
    container_.read(setlistRepositoryProvider)->removeItem(entry.id, [](SongResult<SongNone>) {});
}

// Opens a library search for another track to put in this entry. Results follow typing alone, so
// the sheet starts with none, and choosing a result sends the replacement and closes the sheet.
QDialog* SongSetlistTab::replaceSetlistItem(const SetlistItem& entry) {
    const auto& palette = TavrixTheme::dark().palette();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("setlistReplaceSheet"));
    content->setWindowTitle(QStringLiteral("TROCAR MÚSICA"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(tavrixSheetLabel(content, content->windowTitle(), TavrixTextRole::headlineMedium));
    auto* search = new QLineEdit(content);
    search->setObjectName(QStringLiteral("setlistReplaceSearch"));
    search->setPlaceholderText(QStringLiteral("Buscar na biblioteca"));
    search->setAccessibleName(search->placeholderText());
    search->setMinimumHeight(40);
    layout->addWidget(search);
    auto* results = new QWidget(content);
    results->setObjectName(QStringLiteral("setlistReplaceResults"));
    auto* resultsLayout = new QVBoxLayout(results);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(results);
    layout->addStretch(1);
    QDialog* sheet = openTavrixDraggableSheet(this, content, TavrixSheetHeights{}, {});
    search->setFocus();
    // A search may answer after the sheet or the tab is gone; both pointers then read null and the
    // answer is dropped.
    QPointer<QDialog> guard(sheet);
    QPointer<SongSetlistTab> self(this);
    // Numbers the searches, shared by all the handlers. If "ri" was search 1 and "rif" search 2, a
    // late answer to 1 no longer equals the latest number and cannot overwrite the newer results.
    auto latest = std::make_shared<int>(0);
    const qint64 itemId = entry.id;
    connect(search, &QLineEdit::textChanged, results, [=](const QString& text) {
        const int ask = ++*latest;
        // Text made only of spaces counts as no query; otherwise it goes on as typed, outer spaces
        // included.
        const QString query = text.trimmed().isEmpty() ? QString() : text;
        self->container_.read(songLibraryRepositoryProvider)
            ->searchTracks(query, [=](SongResult<std::vector<LibraryTrack>> found) {
                // A failed search also stops here, leaving the earlier results in place.
                if (!guard || !self || ask != *latest || !found.ok()) return;
                while (QLayoutItem* item = resultsLayout->takeAt(0)) {
                    if (QWidget* gone = item->widget()) {
                        // deleteLater() waits for the event loop, so the old row is hidden and
                        // detached first; otherwise it would still be on show beside the new
                        // results.
                        gone->hide();
                        gone->setParent(nullptr);
                        gone->deleteLater();
                    }
                    // The layout item was handed over by takeAt() and does not own the widget, so
                    // each is disposed of by itself.
                    delete item;
                }
                for (const LibraryTrack& track : found.value()) {
                    QString text = track.title;
                    if (track.artist && !track.artist->isEmpty()) text += QStringLiteral("\n") + *track.artist;
                    auto* row = setlistSheetRow(results, text, palette.mainText);
                    row->setObjectName(QStringLiteral("setlistReplaceRow"));
                    tavrixExposeRow(row, track.title, {track.artist.value_or(QString())});
                    // Only ids are captured, because the track belongs to the search answer, which
                    // is gone by the time of a click.
                    const qint64 trackId = track.id;
                    connect(row, &QPushButton::clicked, results, [=] {
                        if (!self) return;
                        self->container_.read(setlistRepositoryProvider)
                            ->replaceTrackAt(itemId, trackId, [](SongResult<SongNone>) {});
                        if (guard) guard->close();
                    });
                    resultsLayout->addWidget(row);
                }
            });
    });
    return sheet;
}

// Lets the user link a board to the entry or drop its link. A click stores its choice in answer
// and closes the sheet, and the closing callback hands it to linkSongBoard(); a sheet dismissed
// without a choice leaves answer unset and the link as it was.
QDialog* SongSetlistTab::pickSongBoardForItem(const SetlistItem& entry, const std::vector<TavrixSongBoard>& boards) {
    const auto& palette = TavrixTheme::dark().palette();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("setlistBoardSheet"));
    content->setWindowTitle(QStringLiteral("SELECIONAR SONG BOARD"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(tavrixSheetLabel(content, content->windowTitle(), TavrixTextRole::headlineMedium));
    // Shared, as both the row handlers and the closing callback outlive this function.
    auto answer = std::make_shared<std::optional<QString>>();
    // Rows are collected with their values and connected at the end, since the sheet they close
    // does not exist yet.
    std::vector<std::pair<QPushButton*, QString>> rows;
    // Depends on the entry's own id and not on the board list, so a link to a board no longer
    // listed can still be removed.
    if (entry.presetId) {
        auto* remove = setlistSheetRow(content, QString::fromUtf8("Remover associação"), palette.error);
        remove->setObjectName(QStringLiteral("setlistRemoveBoard"));
        layout->addWidget(remove);
        // A marker in place of a board id, which linkSongBoard() turns into no board.
        rows.emplace_back(remove, kRemoveSongBoard);
    }
    if (boards.empty()) {
        layout->addWidget(tavrixSheetLabel(
            content, QString::fromUtf8("Nenhum Song Board criado ainda — crie um em Live → 🔖 → NOVA MÚSICA."),
            TavrixTextRole::bodyMedium));
    }
    for (const TavrixSongBoard& board : boards) {
        const bool current = entry.presetId && *entry.presetId == board.id;
        const QString filled = QString::number(filledSlots(board)) + QStringLiteral("/") +
                               QString::number(TavrixSongBoard::kSlotCount) + QStringLiteral(" presets");
        // The leading spaces set the second line in under the name, past the mark.
        const QString text = (current ? QStringLiteral("✓  ") : QStringLiteral("☆  ")) + board.songName +
                             QStringLiteral("\n      ") + filled;
        auto* row = setlistSheetRow(content, text, current ? palette.primary : palette.mainText);
        row->setObjectName(QStringLiteral("setlistBoardRow"));
        // The line under the name, and the mark of the linked board, as its description.
        tavrixExposeRow(row, board.songName, {filled, current ? QStringLiteral("selecionado") : QString()});
        row->setProperty("currentBoard", current);
        layout->addWidget(row);
        rows.emplace_back(row, board.id);
    }
    layout->addStretch(1);
    QPointer<SongSetlistTab> self(this);
    const SetlistItem copy = entry;
    // As wide as the window like the other sheets, and as tall as its rows (at most two thirds):
    // left to its own size it was a small box with the title broken over two lines.
    const int most = std::max(240, window()->height() * 2 / 3);
    // The lower limit of the cap is 240, above the 160 here, so the bounds of the clamp stay in
    // order. In a window 300 high the cap is therefore 240, more than two thirds.
    const int wanted = std::clamp(content->sizeHint().height() + 24, 160, most);
    // At least 1, so the divisions below cannot be by zero.
    const double windowHeight = std::max(1, window()->height());
    const double share = wanted / windowHeight;
    // The heights are shares of the window. With a window 900 high and content of 300, the cap is
    // 600 and the wanted height 324, so the three values are 0.35, 0.36 and about 0.67. With fewer
    // rows the first drops to the wanted share, so that it does not exceed the second.
    QDialog* sheet = openTavrixDraggableSheet(this, content, TavrixSheetHeights{std::min(0.35, share), share, most / windowHeight},
                                              [self, copy, answer] {
                                                  // The entry is used only when the sheet closes,
                                                  // hence the copy: a refresh() in the meantime may
                                                  // have replaced what the reference pointed to.
                                                  if (self) self->linkSongBoard(copy, *answer);
                                              });
    sheet->setMaximumHeight(most);
    for (auto& [row, value] : rows) {
        // The binding refers into rows, which ends with this function, so the handler takes its
        // own copy.
        const QString chosen = value;
        // The answer has to be written before close(), because closing runs the callback that
        // reads it.
        connect(row, &QPushButton::clicked, sheet, [sheet, answer, chosen] {
            *answer = chosen;
            sheet->close();
        });
    }
    return sheet;
}

// Tells three answers apart: unset changes nothing, the marker sends no board id and so drops the
// link, and any other text is the id of the board to link.
void SongSetlistTab::linkSongBoard(const SetlistItem& entry, const std::optional<QString>& answer) {
    if (!answer) return;
    std::optional<QString> boardId;
    if (*answer != kRemoveSongBoard) boardId = *answer;
    container_.read(setlistRepositoryProvider)->setSongBoardId(entry.id, boardId, [](SongResult<SongNone>) {});
}

}  // namespace tavrix
