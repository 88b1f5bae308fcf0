// The SETLIST tab on the real song library: drag and typed reorder, missing tracks and boards, and
// its two sheets.
#include "design_system/tavrix_accessible.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/songs/presentation/song_playback_screen.h"
#include "features/songs/presentation/song_setlist_tab.h"
#include "support/accessible_rows.h"
#include "ui/songs/song_screen_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QDrag>
#include <QToolButton>

namespace tavrix {
namespace {

using song_ui_test::valueOf;
using song_ui_test::waitUntil;

// Fills the first `filled` slots with "Slot 1", "Slot 2" and so on, and leaves the rest empty.
// `filled` must not exceed the number of slots; with 3 the sheets read "3/8 presets".
TavrixSongBoard setlistBoard(const char* id, const char* name, int filled) {
    TavrixSongBoard board{QString::fromUtf8(id), QString::fromUtf8(name), {}};
    for (int i = 0; i < filled; ++i) {
        TavrixSongSlot slot;
        slot.basePresetName = QStringLiteral("Slot %1").arg(i + 1);
        board.songSlots[i] = slot;
    }
    return board;
}

// Keeps the host, the page and the seeded data together. Tests act on the tab or on a row, then
// read the result back through shownTitles() and row(), which look at the widgets on screen and
// not at the database.
class SongSetlistTabTest : public song_ui_test::SongScreenFixture {
protected:
    // A show of three entries (tracks A, B, C) made active, and the page open on its SETLIST tab.
    SongSetlistTab* openWithThree() {
        tracks = {addTrack(QStringLiteral("A"), QStringLiteral("ha")), addTrack(QStringLiteral("B"), QStringLiteral("hb")),
                  addTrack(QStringLiteral("C"), QStringLiteral("hc"))};
        show = createShow(QStringLiteral("Banda Alpha"));
        // Entries are appended one after the other, so the setlist order is A, B, C, the starting
        // point the tests rely on.
        for (const LibraryTrack& track : tracks) addToShow(show.id, track.id);
        container.read(activeShowIdProvider)->select(show.id);
        return open();
    }
    // Builds a fresh host and page on whatever the library holds by now. The host owns the page,
    // so a second call would destroy the earlier page and leave pointers into it invalid.
    SongSetlistTab* open() {
        host = std::make_unique<QWidget>();
        host->resize(1440, 900);
        page = new SongPlaybackScreen(container, {}, host.get());
        page->resize(1440, 900);
        // Index 1 is the SETLIST tab; it is chosen before the host is shown, so the page appears
        // on it.
        page->tabs()->setCurrentIndex(1);
        host->show();
        settle();
        return page->setlistTab();
    }
    // The titles shown, in order.
    QStringList shownTitles() {
        // Settling here means a caller can change the setlist and compare titles on the next line,
        // without a wait of its own.
        settle();
        QStringList out;
        QListWidget* list = page->setlistTab()->list();
        for (int i = 0; i < list->count(); ++i) {
            // Relies on each list item carrying a widget with a label named "setlistTitle";
            // without it the lookup would give null and crash.
            out << list->itemWidget(list->item(i))->findChild<QLabel*>(QStringLiteral("setlistTitle"))->text();
        }
        return out;
    }
    // Returns the widget as it is now. Rows are made anew when the setlist changes, so tests ask
    // again after each change and do not hold on to the pointer.
    QWidget* row(int index) {
        QListWidget* list = page->setlistTab()->list();
        return list->itemWidget(list->item(index));
    }
    // The sheet's texts and row names, as shown.
    static std::vector<std::string> sheetTexts(QDialog* sheet) {
        // Labels come first and buttons after them, which is not the order on screen, so the tests
        // look for a text anywhere in the result.
        std::vector<std::string> out;
        for (QLabel* label : sheet->findChildren<QLabel*>()) out.push_back(label->text().toStdString());
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) out.push_back(button->text().toStdString());
        return out;
    }

    std::vector<LibraryTrack> tracks;
    Show show;
    // A member of the derived class, so the host and its page are destroyed before the container
    // they read from.
    std::unique_ptr<QWidget> host;
    SongPlaybackScreen* page = nullptr;
};

TEST_F(SongSetlistTabTest, WithoutAnActiveShowItAsksForOne) {
    SongSetlistTab* tab = open();
    EXPECT_EQ(tab->placeholderText(), QStringLiteral("Selecione um Show para ver a Setlist"));
    // The show is created and selected while the tab is already open, so the tab has to follow the
    // change and not only read it when built.
    container.read(activeShowIdProvider)->select(createShow(QStringLiteral("Vazio")).id);
    ASSERT_TRUE(waitUntil([&] { return tab->placeholderText() == QStringLiteral("Setlist vazia"); }));
    EXPECT_EQ(tab->reorderField()->placeholderText(), QStringLiteral("Nova ordem: 3,5,1,2,4"));
}

TEST_F(SongSetlistTabTest, DragReorderTakesTheIndexBeforeTheEntryIsTakenOut) {
    SongSetlistTab* tab = openWithThree();
    ASSERT_THAT(shownTitles(), ::testing::ElementsAre("A", "B", "C"));
    // `from` is the row taken and `to` is the gap it is dropped into, counted while the row is
    // still in the list. From A, B, C, moving 0 to 3 puts A after C and gives B, C, A. Moving 0 to
    // 2 puts it between B and C and gives B, A, C, not B, C, A.
    struct Case {
        int from, to;
        std::vector<std::string> order;
    };
    // Each row starts from A, B, C.
    for (const Case& c : {Case{0, 3, {"B", "C", "A"}}, Case{2, 0, {"C", "A", "B"}}, Case{1, 1, {"A", "B", "C"}},
                          Case{0, 2, {"B", "A", "C"}}}) {
        tab->onSetlistReorder(tab->shownEntries(), c.from, c.to);
        QStringList got = shownTitles();
        std::vector<std::string> order;
        for (const QString& title : got) order.push_back(title.toStdString());
        EXPECT_EQ(order, c.order) << c.from << " -> " << c.to;
        // The repository orders entries, not tracks, so the entry ids are collected in title
        // order: title to track, then track id to the entry that holds it.
        std::vector<qint64> back;
        for (const char* title : {"A", "B", "C"}) {
            for (const LibraryTrack& track : tracks) {
                if (track.title == QString::fromUtf8(title)) {
                    for (const SetlistItem& item : tab->shownEntries()) {
                        if (item.trackId == track.id) back.push_back(item.id);
                    }
                }
            }
        }
        // The order is restored directly in the repository, not with a second drag, so a wrong
        // move in one case cannot spill into the next.
        valueOf<SongNone>([&](auto reply) { container.read(setlistRepositoryProvider)->reorder(show.id, back, reply); });
        ASSERT_THAT(shownTitles(), ::testing::ElementsAre("A", "B", "C"));
    }
    // The list's own move reaches the same rule.
    tab->list()->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3);
    // The model's moveRow also names the row before which to insert, so 0 to 3 means the end of
    // the list and gives the same order as the first case.
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre("B", "C", "A"));
}

TEST_F(SongSetlistTabTest, TypedReorderAppliesOrShowsTheErrorAndKeepsTheText) {
    SongSetlistTab* tab = openWithThree();
    const QString error = QString::fromUtf8("Sequência inválida — confira números repetidos, fora do intervalo ou faltando.");
    // Place 1 appears twice and place 3 is missing, so the sequence has the right length but is
    // not a permutation.
    tab->reorderField()->setText(QStringLiteral("1,1,2"));
    tab->applyButton()->click();
    EXPECT_EQ(tab->reorderError()->text(), error);
    // isVisibleTo asks about the label's own state relative to the tab, whether or not the windows
    // above are shown.
    EXPECT_TRUE(tab->reorderError()->isVisibleTo(tab));
    EXPECT_EQ(tab->reorderField()->text(), QStringLiteral("1,1,2"));
    // A refused sequence must leave the order alone, not apply the part that could be read.
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre("A", "B", "C"));

    // The numbers name the old places in their new order: third, first, second, so A, B, C becomes
    // C, A, B.
    tab->reorderField()->setText(QStringLiteral("3,1,2"));
    tab->applyButton()->click();
    // A valid sequence also clears what the failed attempt left behind: the error goes and the
    // field is emptied.
    EXPECT_FALSE(tab->reorderError()->isVisibleTo(tab));
    EXPECT_TRUE(tab->reorderField()->text().isEmpty());
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre("C", "A", "B"));
    // Places count the rows from 1.
    EXPECT_EQ(row(0)->findChild<QLabel*>(QStringLiteral("setlistPlace"))->text(), QStringLiteral("1"));
    EXPECT_EQ(row(2)->findChild<QLabel*>(QStringLiteral("setlistPlace"))->text(), QStringLiteral("3"));
}

TEST_F(SongSetlistTabTest, AMissingTrackIsShownAndIgnoresTaps) {
    SongSetlistTab* tab = openWithThree();
    const SetlistItem first = tab->shownEntries().at(0);
    // No track in this fresh library has the id 99999, so the entry stays in its place but points
    // at nothing.
    valueOf<SongNone>([&](auto reply) { container.read(setlistRepositoryProvider)->replaceTrackAt(first.id, 99999, reply); });
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre(QString::fromUtf8("(música removida)"), "B", "C"));
    tab->tapEntry(0);
    settle();
    // The tap on the removed entry must not reach the player, so no track ends up selected.
    EXPECT_FALSE(page->selectedTrack().has_value());
    // A row whose track exists selects it (the preview loads it; this track has no file).
    tab->list()->itemClicked(tab->list()->item(1));
    settle();
    // B is in the library, but nothing was written at its path, so this tap ends without a
    // selection too.
    EXPECT_FALSE(page->selectedTrack().has_value());
}

TEST_F(SongSetlistTabTest, SongBoardsAreLinkedAndADeletedOneCanStillBeRemoved) {
    TavrixSongPresetStore store(prefs, vault);
    // The two boards are saved before the page opens; their order is the order of the sheet's
    // rows, so row 0 below is "Hino".
    store.saveAll({setlistBoard("b1", "Hino", 3), setlistBoard("b2", "Baile", 8)});
    SongSetlistTab* tab = openWithThree();
    // This button belongs to the row as first built. After linking, the test looks it up again
    // through row(0).
    auto* bookmark = row(0)->findChild<QToolButton*>(QStringLiteral("setlistBoardButton"));
    EXPECT_EQ(bookmark->toolTip(), QStringLiteral("Selecionar Song Board"));
    EXPECT_FALSE(bookmark->property("linked").toBool());

    // A QPointer turns null when the sheet is deleted, so the variable can be reused for later
    // sheets without pointing at a dead one.
    QPointer<QDialog> sheet = tab->pickSongBoardForItem(tab->shownEntries().at(0), store.loadAll());
    ASSERT_TRUE(sheet);
    EXPECT_THAT(sheetTexts(sheet), ::testing::Contains(::testing::HasSubstr("3/8 presets")));
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("setlistRemoveBoard")), nullptr);  // nothing linked yet
    sheet->findChildren<QPushButton*>(QStringLiteral("setlistBoardRow")).at(0)->click();
    // Linking goes through the database and back to the list, so the name label appears only some
    // turns of the loop later.
    ASSERT_TRUE(waitUntil([&] { return row(0)->findChild<QLabel*>(QStringLiteral("setlistBoardName")) != nullptr; }));
    EXPECT_EQ(row(0)->findChild<QLabel*>(QStringLiteral("setlistBoardName"))->text(), QStringLiteral("Hino"));
    EXPECT_TRUE(row(0)->findChild<QToolButton*>(QStringLiteral("setlistBoardButton"))->property("linked").toBool());

    // The board goes: no name, an outlined bookmark, and "Remover associação" still offered.
    store.remove(QStringLiteral("b1"));
    // Removing the board changes the store only. The provider still holds the list it read before,
    // so it has to be invalidated for the tab to notice.
    container.invalidate(tavrixSongBoardsProvider);
    settle();
    EXPECT_EQ(row(0)->findChild<QLabel*>(QStringLiteral("setlistBoardName")), nullptr);
    EXPECT_FALSE(row(0)->findChild<QToolButton*>(QStringLiteral("setlistBoardButton"))->property("linked").toBool());
    // The entry still carries the id of the deleted board, which is why the sheet must offer the
    // removal even though no row matches the link.
    sheet = tab->pickSongBoardForItem(tab->shownEntries().at(0), store.loadAll());
    auto* remove = sheet->findChild<QPushButton*>(QStringLiteral("setlistRemoveBoard"));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), QString::fromUtf8("Remover associação"));
    remove->click();
    // The stored link itself is checked here, since the row looked unlinked even before the
    // removal.
    ASSERT_TRUE(waitUntil([&] { return !tab->shownEntries().at(0).presetId.has_value(); }));
    // Dismissed: nothing changes.
    sheet = tab->pickSongBoardForItem(tab->shownEntries().at(0), {});
    // The sheet shows the boards it is handed, so an empty list brings up the hint although
    // "Baile" is still in the store.
    EXPECT_THAT(sheetTexts(sheet),
                ::testing::Contains("Nenhum Song Board criado ainda — crie um em Live → 🔖 → NOVA MÚSICA."));
    sheet->reject();
    settle();
    EXPECT_FALSE(tab->shownEntries().at(0).presetId.has_value());
}

// Each entry is read once, as the list's item: the row that says its place, title and board and
// offers its actions; the list's own bare items, read beside the rows, are gone.
TEST_F(SongSetlistTabTest, AScreenReaderReadsEachRowOnceAsTheListsItem) {
    TavrixSongPresetStore store(prefs, vault);
    store.saveAll({setlistBoard("b1", "Hino", 3)});
    SongSetlistTab* tab = openWithThree();
    // The entries are copied before the changes below. Those replace a track and set a board but
    // keep the entries' ids, so the copies still name the right ones.
    const std::vector<SetlistItem> entries = tab->shownEntries();
    valueOf<SongNone>([&](auto reply) { container.read(setlistRepositoryProvider)->replaceTrackAt(entries.at(0).id, 99999, reply); });
    valueOf<SongNone>(
        [&](auto reply) { container.read(setlistRepositoryProvider)->setSongBoardId(entries.at(1).id, QStringLiteral("b1"), reply); });
    // Makes the tab read the board names again before the rows are examined. The three rows now
    // cover each form of the name: a missing track, a track with a board, and a track alone.
    container.invalidate(tavrixSongBoardsProvider);
    ASSERT_THAT(shownTitles(), ::testing::ElementsAre(QString::fromUtf8("(música removida)"), "B", "C"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(tab->list());
    ASSERT_NE(list, nullptr);
    QStringList items;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* item = list->child(i);
        ASSERT_NE(item, nullptr) << i;
        items << item->text(QAccessible::Name);
        EXPECT_EQ(item->role(), QAccessible::ListItem) << i;
        // The list's child must be the same interface the row widget answers with, not a second
        // object that stands for the same entry.
        EXPECT_EQ(item, QAccessible::queryAccessibleInterface(row(i))) << i;
        // Parent and index are checked as well as child, because a screen reader walks the tree in
        // both directions and has to arrive at the same place.
        EXPECT_EQ(item->parent(), list) << i;
        EXPECT_EQ(list->indexOfChild(item), i);
    }
    // ElementsAre fixes the count too, so a fourth child beside the three rows would fail here.
    EXPECT_THAT(items, ::testing::ElementsAre(QString::fromUtf8("1, (música removida)"), "2, B, Hino", "3, C"));
    // Goes through the nodes below the list: a bare "B" or "C" would mean that a title is read a
    // second time apart from its row.
    for (const auto& node : testing::accessibleNodes(tab->list())) {
        EXPECT_NE(node.name, QStringLiteral("B"));
        EXPECT_NE(node.name, QStringLiteral("C"));
    }
}

// The row a screen reader reads once Tab brings the focus to it says where it stands, what it
// plays and on which board: "2, B, Hino", with nothing of a board when none is linked.
TEST_F(SongSetlistTabTest, ARowSaysItsPlaceTitleAndBoardAsItsName) {
    TavrixSongPresetStore store(prefs, vault);
    store.saveAll({setlistBoard("b1", "Hino", 3)});
    SongSetlistTab* tab = openWithThree();
    const std::vector<SetlistItem> entries = tab->shownEntries();
    valueOf<SongNone>([&](auto reply) { container.read(setlistRepositoryProvider)->replaceTrackAt(entries.at(0).id, 99999, reply); });
    valueOf<SongNone>(
        [&](auto reply) { container.read(setlistRepositoryProvider)->setSongBoardId(entries.at(1).id, QStringLiteral("b1"), reply); });
    container.invalidate(tavrixSongBoardsProvider);
    ASSERT_THAT(shownTitles(), ::testing::ElementsAre(QString::fromUtf8("(música removida)"), "B", "C"));
    // Place, title and board are joined by commas, and the last part is left out when there is no
    // board.
    const QStringList names = {QString::fromUtf8("1, (música removida)"), QStringLiteral("2, B, Hino"), QStringLiteral("3, C")};
    for (int i = 0; i < names.size(); ++i) {
        // Here the interface is asked for from the row widget itself, the way focus reaches it,
        // and not through the list's children.
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(row(i));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->text(QAccessible::Name), names.at(i));
        EXPECT_EQ(reader->role(), QAccessible::ListItem);
    }
}

// What the row's buttons and its drag handle do is among the row's actions, under the buttons'
// names, and a focused row takes it from the keyboard; a moved row keeps the focus.
TEST_F(SongSetlistTabTest, ARowsBoardMenuAndMovesAreItsActionsAndItsKeys) {
    TavrixSongPresetStore store(prefs, vault);
    store.saveAll({setlistBoard("b1", "Hino", 3)});
    openWithThree();
    ASSERT_THAT(shownTitles(), ::testing::ElementsAre("A", "B", "C"));
    const QString board = QStringLiteral("Selecionar Song Board");
    const QString options = QString::fromUtf8("Opções da música");
    const QString up = QStringLiteral("Mover para cima");
    const QString down = QStringLiteral("Mover para baixo");
    // Looks the row up on each call, because a move replaces the widgets and an interface kept
    // from before could belong to a row that is gone.
    const auto actionsOf = [&](int index) {
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(row(index));
        return reader ? reader->actionInterface() : nullptr;
    };
    // An action returns nothing, so the sheet it opened has to be found among the application's
    // top-level windows by the named widget inside it.
    const auto boardSheet = [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(top);
            if (dialog && dialog->isVisible() && dialog->findChild<QWidget*>(QStringLiteral("setlistBoardSheet"))) return dialog;
        }
        // The cast gives both returns the same type, which a lambda without a declared return type
        // needs.
        return static_cast<QDialog*>(nullptr);
    };
    const auto menuOf = [&](int index) { return row(index)->findChild<QToolButton*>(QStringLiteral("setlistMenu"))->menu(); };

    // The first row cannot go up, the last one cannot go down.
    struct Case {
        // `offered` must be among the row's actions and `missing` must not. Row 0 has no way up,
        // row 2 no way down, and row 1 has both.
        int index;
        QStringList offered;
        QStringList missing;
    };
    for (const Case& c : {Case{0, {board, options, down}, {up}}, Case{1, {board, options, up, down}, {}},
                          Case{2, {board, options, up}, {down}}}) {
        QAccessibleActionInterface* actions = actionsOf(c.index);
        ASSERT_NE(actions, nullptr) << c.index;
        // A superset is enough, since a row may also carry actions that are not its buttons', such
        // as taking the focus.
        EXPECT_THAT(actions->actionNames(), ::testing::IsSupersetOf(c.offered)) << c.index;
        for (const QString& name : c.missing) EXPECT_FALSE(actions->actionNames().contains(name)) << c.index;
        for (const QString& name : c.offered) {
            EXPECT_EQ(actions->localizedActionName(name), name);
            // Each offered action must name at least one key, so a reader can announce how to
            // reach it from the keyboard.
            EXPECT_FALSE(actions->keyBindingsForAction(name).isEmpty()) << name.toStdString();
        }
    }

    // The call has to return while the sheet is open; a sheet with a loop of its own would hold
    // the test at this line.
    actionsOf(0)->doAction(board);
    QPointer<QDialog> sheet = boardSheet();
    ASSERT_TRUE(sheet);
    sheet->reject();
    settle();
    actionsOf(1)->doAction(options);
    EXPECT_TRUE(menuOf(1)->isVisible());
    menuOf(1)->hide();
    // B moves from row 1 to row 2, so the action that takes it back up is asked of row 2.
    actionsOf(1)->doAction(down);
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre("A", "C", "B"));
    actionsOf(2)->doAction(up);
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre("A", "B", "C"));

    // The keyboard: Tab goes from row to row, not through a row's buttons, whose work the row's
    // keys do; Alt+Down and Alt+Up move a row and it keeps the focus.
    EXPECT_TRUE(row(0)->focusPolicy() & Qt::TabFocus);
    row(0)->setFocus(Qt::TabFocusReason);
    // The host's focusWidget() is used because it holds even when the window is not the active
    // one, as can happen on a test display.
    ASSERT_EQ(host->focusWidget(), row(0));
    QTest::keyClick(row(0), Qt::Key_Tab);
    EXPECT_EQ(host->focusWidget(), row(1));
    // Qt delivers Shift+Tab as Key_Backtab with the Shift modifier, so the test sends that pair.
    QTest::keyClick(row(1), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(host->focusWidget(), row(0));
    // A leaves row 0 for row 1, and the focus must go with it: row 1 has it afterwards, not the B
    // that is now in row 0. Without that, pressing the keys again would move another song.
    QTest::keyClick(row(0), Qt::Key_Down, Qt::AltModifier);
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre("B", "A", "C"));
    ASSERT_EQ(host->focusWidget(), row(1));
    QTest::keyClick(row(1), Qt::Key_Up, Qt::AltModifier);
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre("A", "B", "C"));
    ASSERT_EQ(host->focusWidget(), row(0));
    QTest::keyClick(row(0), Qt::Key_Up, Qt::AltModifier);  // already first
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre("A", "B", "C"));
    // Both usual ways to ask for a context menu are tried. The menu is hidden after each, so the
    // second check cannot pass on the first one's menu.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
        QTest::keyClick(row(0), key, modifiers);
        EXPECT_TRUE(menuOf(0)->isVisible()) << key;
        menuOf(0)->hide();
    }
    // Return on the row does the bookmark button's work and opens the board sheet.
    QTest::keyClick(row(0), Qt::Key_Return);
    sheet = boardSheet();
    ASSERT_TRUE(sheet);
    // Picking a board makes the row anew; it keeps the focus and says the board.
    sheet->findChildren<QPushButton*>(QStringLiteral("setlistBoardRow")).at(0)->click();
    ASSERT_TRUE(waitUntil([&] { return row(0)->findChild<QLabel*>(QStringLiteral("setlistBoardName")) != nullptr; }));
    EXPECT_EQ(host->focusWidget(), row(0));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row(0))->text(QAccessible::Name), QStringLiteral("1, A, Hino"));
}

// A drag starts from a row's handle whether a row has the focus or not: the list took a row that
// can have the focus for an open editor, moved the focus into it under the press and then ignored
// the mouse. (The drop itself is the window walk's, on a display that carries drags.)
TEST_F(SongSetlistTabTest, ADragStartsFromTheHandleWhetherARowHasTheFocusOrNot) {
    openWithThree();
    ASSERT_THAT(shownTitles(), ::testing::ElementsAre("A", "B", "C"));
    QListWidget* list = page->setlistTab()->list();
    QWidget* viewport = list->viewport();
    // Three starting points: -1 puts the focus on the list itself, 0 on the row that is dragged,
    // and 1 on another row.
    for (int focused : {-1, 0, 1}) {
        SCOPED_TRACE(focused);
        if (focused >= 0) {
            row(focused)->setFocus(Qt::TabFocusReason);
        } else {
            list->setFocus(Qt::OtherFocusReason);
        }
        settle();
        // No drag may be left from the previous round, or the check after the moves would find the
        // old one.
        ASSERT_EQ(list->findChild<QDrag*>(), nullptr);
        const QRect first = list->visualItemRect(list->item(0));
        // A point 20 pixels in from the right edge at half height should hit the handle; the name
        // check below confirms it before the press.
        const QPoint from(first.right() - 20, first.center().y());
        QWidget* handle = viewport->childAt(from);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(handle->accessibleName(), QStringLiteral("Arrastar"));
        // `from` is in the viewport's coordinates while the event goes to the handle, so each
        // position is mapped into the handle's own.
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFrom(viewport, from));
        // The first move of 4 pixels stays within Qt's default start distance of 10, and the
        // second, 40 pixels from the press, goes past it.
        QTest::mouseMove(handle, handle->mapFrom(viewport, from + QPoint(0, 4)));
        QTest::mouseMove(handle, handle->mapFrom(viewport, from + QPoint(0, 40)));
        // The drag this display cannot carry is over at once; its object stays until the loop turns.
        EXPECT_NE(list->findChild<QDrag*>(), nullptr) << "no drag started";
        // Ends the press and lets the loop delete the drag object, so the next round starts clean.
        // Nothing was dropped, so the order has to be unchanged.
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(0, 40));
        settle();
        EXPECT_THAT(shownTitles(), ::testing::ElementsAre("A", "B", "C"));
    }
}

TEST_F(SongSetlistTabTest, ReplacingATrackSearchesOnlyOnceSomethingIsTyped) {
    SongSetlistTab* tab = openWithThree();
    QPointer<QDialog> sheet = tab->replaceSetlistItem(tab->shownEntries().at(0));
    // Searches the sheet again on each call, since the result rows change with the text.
    const auto rows = [&] { return sheet->findChildren<QPushButton*>(QStringLiteral("setlistReplaceRow")); };
    settle();
    EXPECT_TRUE(rows().isEmpty());
    auto* search = sheet->findChild<QLineEdit*>(QStringLiteral("setlistReplaceSearch"));
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Buscar na biblioteca"));
    // Two spaces count as something typed, yet they narrow nothing down, so all three tracks are
    // listed.
    search->setText(QStringLiteral("  "));
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 3; }));
    search->setText(QStringLiteral("C"));
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 1; }));
    rows().at(0)->click();
    // The sheet deletes itself after the choice, which the QPointer shows by turning null.
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    // Track C now stands in two entries: a setlist may hold the same track more than once, and
    // each entry keeps its own place.
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre("C", "B", "C"));
    // "Remover" from the row's menu takes the entry out at once.
    tab->removeEntry(tab->shownEntries().at(1));
    // Entry 1 was B, so the two C entries remain, and removing by entry leaves both of them alone.
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre("C", "C"));
}

// A screen reader meets both sheets by their titles, their rows by name with the line under it, and
// the row's "⋮" menu among the application's windows while it shows: its items were on screen and
// nowhere a screen reader walks.
TEST_F(SongSetlistTabTest, TheSheetsAndARowsMenuAreReadByTheirNames) {
    // Called before the page and its sheets are built, so that their interfaces come from the
    // application's own set.
    installTavrixAccessibleWidgets();
    TavrixSongPresetStore store(prefs, vault);
    store.saveAll({setlistBoard("b1", "Hino", 3), setlistBoard("b2", "Baile", 8)});
    SongSetlistTab* tab = openWithThree();
    const auto sheetName = [](QDialog* sheet) { return QAccessible::queryAccessibleInterface(sheet)->text(QAccessible::Name); };

    QPointer<QDialog> sheet = tab->pickSongBoardForItem(tab->shownEntries().at(0), store.loadAll());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheetName(sheet), QStringLiteral("SELECIONAR SONG BOARD"));
    const auto boards = sheet->findChildren<QPushButton*>(QStringLiteral("setlistBoardRow"));
    ASSERT_EQ(boards.size(), 2);
    QAccessibleInterface* hino = QAccessible::queryAccessibleInterface(boards.at(0));
    EXPECT_EQ(hino->text(QAccessible::Name), QStringLiteral("Hino"));
    // The count is a description and not part of the name, so a reader can say the board first and
    // the detail after it.
    EXPECT_EQ(hino->text(QAccessible::Description), QStringLiteral("3/8 presets"));
    boards.at(0)->click();
    ASSERT_TRUE(waitUntil([&] { return row(0)->findChild<QLabel*>(QStringLiteral("setlistBoardName")) != nullptr; }));
    sheet = tab->pickSongBoardForItem(tab->shownEntries().at(0), store.loadAll());
    ASSERT_TRUE(sheet);
    QAccessibleInterface* linked =
        QAccessible::queryAccessibleInterface(sheet->findChildren<QPushButton*>(QStringLiteral("setlistBoardRow")).at(0));
    // The same board, once linked, keeps its count and adds the word for selected, so the mark is
    // not told by looks alone.
    EXPECT_EQ(linked->text(QAccessible::Description), QStringLiteral("3/8 presets, selecionado"));
    sheet->reject();
    settle();

    sheet = tab->replaceSetlistItem(tab->shownEntries().at(0));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheetName(sheet), QString::fromUtf8("TROCAR MÚSICA"));
    sheet->findChild<QLineEdit*>(QStringLiteral("setlistReplaceSearch"))->setText(QStringLiteral("B"));
    ASSERT_TRUE(waitUntil([&] { return sheet->findChildren<QPushButton*>(QStringLiteral("setlistReplaceRow")).size() == 1; }));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(sheet->findChildren<QPushButton*>(QStringLiteral("setlistReplaceRow")).at(0))
                  ->text(QAccessible::Name),
              QStringLiteral("B"));
    sheet->reject();
    settle();

    // The application's interface has the top-level windows as children, and that is where a
    // reader would look for an open menu.
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    const auto shownMenu = [app]() -> QAccessibleInterface* {
        for (int i = 0; i < app->childCount(); ++i) {
            QAccessibleInterface* window = app->child(i);
            if (window && window->role() == QAccessible::PopupMenu) return window;
        }
        return nullptr;
    };
    // Makes sure no menu is listed beforehand, so the one found after the action is the one it
    // opened.
    EXPECT_EQ(shownMenu(), nullptr);
    QAccessible::queryAccessibleInterface(row(1))->actionInterface()->doAction(QString::fromUtf8("Opções da música"));
    QAccessibleInterface* menu = shownMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->text(QAccessible::Name), QString::fromUtf8("Opções da música"));
    QStringList items;
    for (int i = 0; i < menu->childCount(); ++i) items << menu->child(i)->text(QAccessible::Name);
    // The order is checked as well, because the next step presses the second item by its index and
    // expects it to be the removal.
    EXPECT_EQ(items, (QStringList{QString::fromUtf8("Trocar música"), QStringLiteral("Remover")}));
    // Its item does what a click on it does.
    menu->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The menu belonged to row 1, so B goes and A and C stay; once the item is pressed, the menu
    // must also leave the list of windows.
    EXPECT_THAT(shownTitles(), ::testing::ElementsAre("A", "C"));
    EXPECT_EQ(shownMenu(), nullptr);
}

// Both sheets rise from the window's bottom edge across its width, like the app's other sheets,
// rather than a band across the middle that covers a row.
TEST_F(SongSetlistTabTest, SheetsRiseFromTheBottomOfTheWindow) {
    TavrixSongPresetStore store(prefs, vault);
    store.saveAll({setlistBoard("b1", "Hino", 3)});
    SongSetlistTab* tab = openWithThree();
    // The sheet is a window of its own with its geometry in screen coordinates, so the host's
    // corner is mapped to the screen before the two are compared.
    const QRect window(host->mapToGlobal(QPoint(0, 0)), host->size());
    // The sheets are kept as functions, not as open dialogs, so each is built in its turn after
    // the previous one has closed.
    const std::vector<std::pair<const char*, std::function<QDialog*()>>> sheets = {
        {"SELECIONAR SONG BOARD", [&] { return tab->pickSongBoardForItem(tab->shownEntries().at(0), store.loadAll()); }},
        {"TROCAR MÚSICA", [&] { return tab->replaceSetlistItem(tab->shownEntries().at(0)); }},
    };
    for (const auto& [name, openSheet] : sheets) {
        SCOPED_TRACE(name);
        QPointer<QDialog> sheet = openSheet();
        ASSERT_TRUE(sheet);
        settle();
        const QRect at = sheet->geometry();
        EXPECT_EQ(at.left(), window.left());
        EXPECT_EQ(at.width(), window.width());
        // One pixel of difference is allowed at the bottom edge, while the left edge and the width
        // have to match exactly.
        EXPECT_NEAR(at.bottom(), window.bottom(), 1);
        // The top must lie below the window's first quarter: for a host 900 high, more than 225
        // pixels down. A sheet that filled the window would fail here.
        EXPECT_GT(at.top(), window.top() + window.height() / 4);
        sheet->reject();
        settle();
    }
}

}  // namespace
}  // namespace tavrix
