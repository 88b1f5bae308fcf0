/*
 * Lists the saved song boards as rows and lets the user load one, edit it, delete it or start a
 * new one. The list is driven by reload(), which fills boards_ from the store and then has
 * rebuild() make all the rows again. The constructor, a deletion and the return from the editor
 * all end in reload(), so the rows follow the store and are not patched one by one. Tapping a row
 * hands its board to the apply callback and leaves the page. A new song goes through the name
 * dialog, is saved, and only then opens in the editor.
 */
#include "features/songs/presentation/song_preset_screen.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_kept_place.h"
#include "design_system/tavrix_list_rows.h"
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_tab_order.h"
#include "design_system/tavrix_theme.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/songs/presentation/song_board_editor_screen.h"
#include "features/songs/presentation/song_page_parts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tavrix {

namespace {

// Counts the slots that hold a value; a board with three set slots gives 3, which rebuild() shows
// as the "3/" part of the row's second line.
int songFilledSlots(const TavrixSongBoard& board) {
    return static_cast<int>(std::count_if(board.songSlots.begin(), board.songSlots.end(),
                                          [](const auto& slot) { return slot.has_value(); }));
}

}  // namespace

// The store is built from the container's preference store and preset vault. The bridge and the
// cabinet manager are kept here to be passed on to each editor that openEditor() makes.
SongPresetScreen::SongPresetScreen(ProviderContainer& container, std::shared_ptr<TavrixEngineBridge> bridge,
                                   TavrixCabinetIrManager cabinetIrManager, Apply apply, QWidget* parent)
    : QWidget(parent),
      container_(container),
      bridge_(std::move(bridge)),
      cabinetIrManager_(std::move(cabinetIrManager)),
      apply_(std::move(apply)),
      store_(container.read(preferenceStoreProvider), container.read(tavrixPresetVaultProvider)) {
    setObjectName(QStringLiteral("tavrixPage"));
    const auto& palette = TavrixTheme::dark().palette();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    addSongPageHeader(this, layout, QString::fromUtf8("MÚSICAS"));

    progress_ = new QProgressBar(this);
    // An equal minimum and maximum of 0 puts the bar in Qt's busy mode, which moves without
    // showing a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(6);
    progress_->setAccessibleName(QStringLiteral("Carregando"));
    layout->addWidget(progress_);

    empty_ = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->addStretch(1);
    auto* icon = new QLabel(empty_);
    icon->setPixmap(tavrixIconPixmap(TavrixIcon::bookmarks, palette.secondaryText, 64));
    icon->setAccessibleName(QStringLiteral("Song boards"));
    emptyLayout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* emptyTitle = new QLabel(QString::fromUtf8("Nenhuma música ainda"), empty_);
    emptyTitle->setObjectName(QStringLiteral("songBoardsEmpty"));
    TavrixTheme::setTextRole(emptyTitle, TavrixTextRole::headlineMedium);
    emptyLayout->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    auto* help = new QLabel(QString::fromUtf8("Toque em \"NOVA MÚSICA\", escolha um preset (Factory ou My\nPresets) pra "
                                              "cada card e depois toque na música pra\ncarregar todos de uma vez no Live."),
                            empty_);
    help->setObjectName(QStringLiteral("songBoardsHelp"));
    help->setAlignment(Qt::AlignCenter);
    help->setStyleSheet(QStringLiteral("color: %1;").arg(palette.secondaryText.name()));
    TavrixTheme::setTextRole(help, TavrixTextRole::bodyLarge);
    emptyLayout->addWidget(help, 0, Qt::AlignHCenter);
    // One part of stretch above and two below leave a third of the spare height over the message,
    // so it sits a little above the middle.
    emptyLayout->addStretch(2);
    layout->addWidget(empty_, 1);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("songBoardsScroll"));
    // Tab reaches its rows, which bring themselves into sight; the area itself reads as nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 80);  // the last row clears the floating button
    listLayout_->setSpacing(8);
    // This stretch pushes the rows to the top and stays the last item for good. rebuild() counts
    // on it, both when it clears the rows and when it inserts new ones.
    listLayout_->addStretch(1);
    scroll->setWidget(list_);
    layout->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    newButton_ = new QPushButton(QString::fromUtf8("+  NOVA MÚSICA"), this);
    newButton_->setObjectName(QStringLiteral("songBoardNew"));
    newButton_->setAccessibleName(QString::fromUtf8("NOVA MÚSICA"));
    newButton_->setProperty("raised", true);
    newButton_->setMinimumWidth(240);
    newButton_->setStyleSheet(QStringLiteral("QPushButton { padding: 0 28px; }"));
    connect(newButton_, &QPushButton::clicked, this, [this] { createNew(); });
    bottom->addWidget(newButton_);
    layout->addLayout(bottom);

    // Comes last because rebuild() touches the progress bar, the empty message and the list, which
    // must all exist by then.
    reload();
}

// Finds the rows by object name among the children of list_, so it sees only the current ones:
// rebuild() takes old rows out of list_ at once, even though they are destroyed later.
QList<QPushButton*> SongPresetScreen::boardRows() const {
    return list_->findChildren<QPushButton*>(QStringLiteral("songBoardRow"));
}

// When loading throws, boards_ is not assigned and rebuild() is not reached, so a failed later
// reload leaves the rows already listed in place.
void SongPresetScreen::reload() {
    try {
        boards_ = store_.loadAll();
    } catch (const std::exception&) {
        return;  // unreadable boards: the indicator stays
    }
    loading_ = false;
    rebuild();
}

void SongPresetScreen::rebuild() {
    progress_->setVisible(loading_);
    // The busy bar, the empty message and the list exclude one another: loading hides the other
    // two, and after it the number of boards decides which one shows.
    empty_->setVisible(!loading_ && boards_.empty());
    // setWidget() placed list_ inside the scroll area's viewport, so the scroll area is its
    // grandparent. Another widget put between them would break this lookup.
    auto* scroll = qobject_cast<QScrollArea*>(list_->parentWidget()->parentWidget());
    scroll->setVisible(!loading_ && !boards_.empty());
    // The rows are made anew: the focused button passes to its new self (an edited board's pencil).
    TavrixKeptPlace kept(scroll, list_, [this](QWidget* w) { return tavrixLayoutHolds(listLayout_, w); });
    // Stops at one item to spare the closing stretch: with three rows the count is 4, and three
    // passes bring it to 1.
    while (listLayout_->count() > 1) {
        QLayoutItem* item = listLayout_->takeAt(0);
        if (QWidget* gone = item->widget()) {
            // The row's own button may be what led here: it goes once its signal has returned.
            gone->hide();
            gone->setParent(nullptr);
            gone->deleteLater();
        }
        // takeAt() gives up ownership of the layout item, and deleting the item does not delete
        // its widget, hence the separate handling above.
        delete item;
    }
    const auto& palette = TavrixTheme::dark().palette();
    int at = 0;
    for (const TavrixSongBoard& board : boards_) {
        auto* row = new QFrame(list_);
        row->setObjectName(QStringLiteral("tavrixCard"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 4, 8, 4);
        const QString subtitle = QString::number(songFilledSlots(board)) + QStringLiteral("/") +
                                 QString::number(TavrixSongBoard::kSlotCount) +
                                 QString::fromUtf8(" presets definidos — toque pra carregar no Live");
        // A long song name is cut to the row, not widening it past its edit and delete buttons.
        auto* main = new TavrixElidedButton({QStringLiteral("▶   ") + board.songName, QStringLiteral("       ") + subtitle}, 16, row);
        main->setObjectName(QStringLiteral("songBoardRow"));
        tavrixExposeRow(main, board.songName, {subtitle});
        main->setMinimumHeight(60);
        main->setCursor(Qt::PointingHandCursor);
        main->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px; border: none; background:"
                                           " transparent; color: %1; font-size: 15px; }")
                                .arg(palette.mainText.name()));
        // The click handlers hold their own copy, since reload() replaces boards_ and a reference
        // into it would not outlive that.
        const TavrixSongBoard copy = board;
        connect(main, &QPushButton::clicked, this, [this, copy] { applyBoard(copy); });
        rowLayout->addWidget(main, 1);
        auto* edit = new QToolButton(row);
        edit->setObjectName(QStringLiteral("songBoardEdit"));
        edit->setIcon(tavrixIcon(TavrixIcon::edit, palette.mainText));
        edit->setToolTip(QStringLiteral("Editar slots"));
        // Each row's pencil is told apart by its song, and the focus finds it again by that.
        edit->setAccessibleName(edit->toolTip() + QStringLiteral(": ") + board.songName);
        edit->setAutoRaise(true);
        edit->setMinimumSize(40, 40);
        connect(edit, &QToolButton::clicked, this, [this, copy] { openEditor(copy); });
        rowLayout->addWidget(edit);
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("songBoardDelete"));
        remove->setText(QStringLiteral("🗑"));
        remove->setAccessibleName(QStringLiteral("Excluir ") + board.songName);
        remove->setAutoRaise(true);
        remove->setMinimumSize(40, 40);
        remove->setStyleSheet(QStringLiteral("QToolButton { font-size: 18px; }"));
        const QString id = board.id;
        connect(remove, &QToolButton::clicked, this, [this, id] { deleteBoard(id); });
        rowLayout->addWidget(remove);
        // Counting up from 0 keeps the order of boards_ and puts each row ahead of the stretch:
        // three rows take places 0 to 2 and the stretch ends at 3.
        listLayout_->insertWidget(at++, row);
    }
    // The rows come before the button under them, though made after it.
    tavrixTabInReadingOrder({list_});
    // Has to wait until the new rows are in the layout, as the focus is handed to one of their
    // buttons.
    kept.restore();
}

// Returns at once with the dialog open; the name arrives later through `done`, which gets no value
// on cancel. The dialog deletes itself on closing, so callers must not keep the returned pointer
// beyond that.
QDialog* SongPresetScreen::askSongName(QWidget* parent, std::function<void(std::optional<QString>)> done) {
    const auto& palette = TavrixTheme::dark().palette();
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("songNameDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAccessibleName(QString::fromUtf8("NOVA MÚSICA"));
    dialog->setMinimumWidth(460);
    dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(palette.surface.name()));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    auto* title = new QLabel(QString::fromUtf8("NOVA MÚSICA"), dialog);
    TavrixTheme::setTextRole(title, TavrixTextRole::headlineMedium);
    layout->addWidget(title);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("songNameField"));
    field->setPlaceholderText(QStringLiteral("Nome da música (ex.: Sweet Child O' Mine)"));
    field->setAccessibleName(field->placeholderText());
    field->setMinimumHeight(40);
    layout->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("CANCELAR"), dialog);
    cancel->setObjectName(QStringLiteral("songNameCancel"));
    cancel->setAccessibleName(cancel->text());
    cancel->setStyleSheet(tavrixAccentTextButtonStyle(palette.secondaryText));
    buttons->addWidget(cancel);
    auto* confirm = new QPushButton(QStringLiteral("CONTINUAR"), dialog);
    confirm->setObjectName(QStringLiteral("songNameContinue"));
    confirm->setAccessibleName(confirm->text());
    confirm->setStyleSheet(tavrixAccentFilledButtonStyle(QColor::fromRgb(kSongAccentRgb)));
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    // Shared by the accept and finished handlers, which both outlive this function. It stays
    // without a value unless the user confirms.
    auto answer = std::make_shared<std::optional<QString>>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    const auto accept = [dialog, field, answer] {
        *answer = field->text().trimmed();
        dialog->accept();
    };
    QObject::connect(confirm, &QPushButton::clicked, dialog, accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, accept);
    // finished comes after accept and reject alike, so Escape and the cancel button also reach
    // `done`.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, done = std::move(done)](int) {
        if (done) done(*answer);
    });
    dialog->open();
    field->setFocus();
    return dialog;
}

// Asks for a name, saves a board under it, then opens the editor. Cancelling or leaving the name
// blank saves nothing.
QDialog* SongPresetScreen::createNew() {
    QPointer<SongPresetScreen> self(this);
    return askSongName(this, [self](std::optional<QString> name) {
        if (!name || name->isEmpty() || !self) return;
        // The id is the microseconds since the clock's epoch written as text: 1700000000 seconds
        // gives "1700000000000000". Songs with the same name thus still get different ids when
        // made at different moments.
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        const TavrixSongBoard board{QString::number(micros.count()), *name, {}};
        // The editor opens only from the save's callback and only without an error. The screen is
        // checked again there, as it may have gone before the answer comes.
        self->store_.save(board, [self, board](const QString& error) {
            if (!error.isEmpty() || !self) return;
            self->openEditor(board);
        });
    });
}

// The callback runs before the page is popped, while this screen and apply_ still exist. Without a
// callback the page just closes.
void SongPresetScreen::applyBoard(const TavrixSongBoard& board) {
    if (apply_) apply_(board);
    tavrixPopPage(this);
}

// `id` refers to the text held by the clicked button's handler. It stays valid through reload()
// because rebuild() puts off deleting the old row.
void SongPresetScreen::deleteBoard(const QString& id) {
    store_.remove(id);
    reload();
}

SongBoardEditorScreen* SongPresetScreen::openEditor(const TavrixSongBoard& board) {
    auto* editor = new SongBoardEditorScreen(container_, board, bridge_, cabinetIrManager_);
    QPointer<SongPresetScreen> self(this);
    // The page's result is ignored: the list reloads however the editor was left, provided this
    // screen still exists.
    tavrixPushPage(this, editor, [self](const std::any&) {
        if (self) self->reload();
    });
    return editor;
}

}  // namespace tavrix
