// The song page on the real song library: import through the dialog seam, search, the shows page,
// the preview and the guitar reduction on the null output.
#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_notice.h"
#include "features/songs/presentation/song_playback_screen.h"
#include "features/songs/presentation/song_setlist_tab.h"
#include "features/songs/presentation/song_shows_page.h"
#include "features/songs/presentation/song_transport_panel.h"
#include "support/accessible_rows.h"
#include "support/clipped_text.h"
#include "ui/songs/song_screen_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tavrix {
namespace {

using song_ui_test::valueOf;
using song_ui_test::waitUntil;

class SongPlaybackScreenTest : public song_ui_test::SongScreenFixture {
protected:
    SongPlaybackScreen* open() {
        SongPlaybackSeams seams;
        seams.pickMusicFile = [this](QWidget*) { return pickedFile; };
        seams.pickDate = [this](QWidget*, QDate first, QDate last, QDate shown) {
            datePickerRange = {first, last, shown};
            return pickedDate;
        };
        seams.today = [] { return QDate(2026, 12, 15); };
        host = std::make_unique<QWidget>();
        host->resize(1440, 900);
        auto* page = new SongPlaybackScreen(container, seams, host.get());
        page->resize(1440, 900);
        host->show();
        settle();
        return page;
    }
    // The page pushed over the host's window, when there is one.
    template <typename Page>
    Page* pushed() {
        for (Page* page : host->findChildren<Page*>()) {
            if (page->isVisible()) return page;
        }
        return nullptr;
    }

    std::unique_ptr<QWidget> host;
    std::optional<QString> pickedFile;
    std::optional<QDate> pickedDate;
    std::array<QDate, 3> datePickerRange;
};

TEST_F(SongPlaybackScreenTest, AnImportedFileIsListedWithItsLengthSelectedAndOnlyOnce) {
    SongPlaybackScreen* page = open();
    EXPECT_EQ(page->tracksMessage(), QString::fromUtf8("Nenhuma música na biblioteca ainda"));
    EXPECT_EQ(page->importButton()->toolTip(), QString::fromUtf8("CARREGAR MÚSICA"));

    pickedFile = music(QStringLiteral("Riff.wav"), 2.0);
    page->importMusic();
    EXPECT_TRUE(page->importing());
    ASSERT_TRUE(waitUntil([&] { return page->selectedTrack().has_value(); }));
    // Its length arrives once measured.
    ASSERT_TRUE(waitUntil([&] {
        QWidget* row = page->trackRow(0);
        return row && row->accessibleDescription() == "0:02";
    }));
    EXPECT_FALSE(page->importing());
    EXPECT_EQ(page->selectedTrack()->title, QStringLiteral("Riff"));
    EXPECT_THAT(page->listedTitles(), ::testing::ElementsAre("Riff"));
    EXPECT_TRUE(page->trackRow(0)->property("selectedTrack").toBool());

    // The same content again, under another name, leaves one row, selects it and says where it is;
    // a missing file says so in the message bar.
    const QString again = dir.filePath(QStringLiteral("Riff de novo.wav"));
    ASSERT_TRUE(QFile::copy(*pickedFile, again));
    pickedFile = again;
    page->importMusic();
    ASSERT_TRUE(waitUntil([&] { return !page->importing(); }));
    settle();
    EXPECT_THAT(page->listedTitles(), ::testing::ElementsAre("Riff"));
    EXPECT_EQ(page->selectedTrack()->title, QStringLiteral("Riff"));
    EXPECT_TRUE(page->notice()->isVisible());
    EXPECT_EQ(page->notice()->text(), QString::fromUtf8("\"Riff de novo.wav\" já está na biblioteca como \"Riff\""));
    pickedFile = dir.filePath(QStringLiteral("gone.wav"));
    page->importMusic();
    ASSERT_TRUE(waitUntil([&] { return !page->importing(); }));
    EXPECT_TRUE(page->notice()->isVisible());
    EXPECT_EQ(page->notice()->text(), QString::fromUtf8("Arquivo não encontrado: ") + *pickedFile);
    // A cancelled dialog does nothing.
    pickedFile.reset();
    page->importMusic();
    EXPECT_FALSE(page->importing());
}

TEST_F(SongPlaybackScreenTest, SearchFiltersTheList) {
    addTrack(QStringLiteral("Garota de Ipanema"), QStringLiteral("h1"), 187.5);
    addTrack(QStringLiteral("Aquarela"), QStringLiteral("h2"));
    SongPlaybackScreen* page = open();
    EXPECT_THAT(page->listedTitles(), ::testing::UnorderedElementsAre("Garota de Ipanema", "Aquarela"));
    page->searchField()->setText(QStringLiteral("ipan"));
    ASSERT_TRUE(waitUntil([&] { return page->listedTitles() == QStringList{QStringLiteral("Garota de Ipanema")}; }));
    // A search that finds nothing says so, with what was searched; the library is not empty.
    page->searchField()->setText(QStringLiteral("  nada disso "));
    ASSERT_TRUE(waitUntil([&] { return !page->tracksMessage().isEmpty(); }));
    EXPECT_EQ(page->tracksMessage(), QString::fromUtf8("Nenhuma música encontrada para \"nada disso\""));
    page->searchField()->clear();
    ASSERT_TRUE(waitUntil([&] { return page->listedTitles().size() == 2; }));
}

// The rows in sight show the tracks of each new search: a row's name, its actions and its
// buttons follow the track it shows now, not one it showed before.
TEST_F(SongPlaybackScreenTest, ARowShowingAnotherTrackActsOnThatTrack) {
    for (const QString& title : {QStringLiteral("Aquarela"), QStringLiteral("Garota de Ipanema")}) {
        music(title, 0.2);  // selecting a track loads its file
        addTrack(title, title);
    }
    SongPlaybackScreen* page = open();
    for (const char* title : {"Aquarela", "Garota de Ipanema", "Aquarela"}) {
        const QString wanted = QString::fromUtf8(title);
        page->searchField()->setText(wanted.left(4));
        ASSERT_TRUE(waitUntil([&] { return page->listedTitles() == QStringList{wanted}; })) << title;
        QWidget* row = page->trackRow(0);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->isVisible());
        EXPECT_EQ(row->accessibleName(), wanted);
        EXPECT_EQ(row->toolTip(), wanted);
        auto* play = row->findChild<QToolButton*>(QStringLiteral("songTrackPlay"));
        ASSERT_NE(play, nullptr);
        EXPECT_EQ(play->accessibleName(), QStringLiteral("Selecionar ") + wanted);
        EXPECT_THAT(QAccessible::queryAccessibleInterface(row)->actionInterface()->actionNames(),
                    ::testing::Contains(QStringLiteral("Selecionar ") + wanted));
        // Only the row in the list is read, not one kept hidden for later.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(page->findChild<QListView*>(QStringLiteral("songTracksList")));
        ASSERT_EQ(list->childCount(), 1);
        EXPECT_EQ(list->child(0)->text(QAccessible::Name), wanted);
        play->click();
        ASSERT_TRUE(waitUntil([&] { return page->selectedTrack() && page->selectedTrack()->title == wanted; })) << title;
        settle();
        EXPECT_TRUE(page->trackRow(0)->property("selectedTrack").toBool()) << title;
    }
    // The whole library again: the selected track alone is highlighted.
    page->searchField()->clear();
    ASSERT_TRUE(waitUntil([&] { return page->listedTitles().size() == 2; }));
    for (int i = 0; i < 2; ++i) {
        QWidget* row = page->trackRow(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->property("selectedTrack").toBool(), row->accessibleName() == QStringLiteral("Aquarela")) << i;
    }
}

TEST_F(SongPlaybackScreenTest, AScreenReaderReadsEachTrackAndShowRowsTexts) {
    addTrack(QStringLiteral("Garota de Ipanema"), QStringLiteral("h1"), 187.5);
    addTrack(QStringLiteral("Aquarela"), QStringLiteral("h2"));
    const Show dated = valueOf<Show>([&](auto reply) {
        container.read(showRepositoryProvider)->createShow(QStringLiteral("Banda Alpha"), QDateTime(QDate(2027, 1, 2), QTime(0, 0)), reply);
    });
    createShow(QStringLiteral("Ensaio"));
    container.read(activeShowIdProvider)->select(dated.id);
    SongPlaybackScreen* page = open();
    using Node = testing::AccessibleNode;
    const auto tracks = testing::accessibleNodes(page->findChild<QListView*>(QStringLiteral("songTracksList")));
    EXPECT_THAT(tracks, ::testing::Contains(Node{QStringLiteral("Garota de Ipanema"), QStringLiteral("3:08")}));
    EXPECT_THAT(tracks, ::testing::Contains(Node{QStringLiteral("Aquarela"), QStringLiteral("--:--")}));
    LibraryTrack credited;
    credited.artist = QStringLiteral("Tom Jobim");
    credited.durationSeconds = 187.5;
    EXPECT_EQ(SongPlaybackScreen::trackDetail(credited), QString::fromUtf8("Tom Jobim · 3:08"));

    QPointer<SongShowsPage> shows = page->openShowSelector();
    settle();
    ASSERT_TRUE(shows);
    const auto rows = testing::accessibleNodes(shows);
    EXPECT_THAT(rows, ::testing::Contains(Node{QStringLiteral("Banda Alpha"), QStringLiteral("02/01/2027, selecionado")}));
    EXPECT_THAT(rows, ::testing::Contains(Node{QStringLiteral("Ensaio"), QString()}));
}

// The page's two tabs are on screen while it shows, the current one selected, and gone from the
// screen while the SHOWS page covers it: they kept their place, and the first one the focus.
TEST_F(SongPlaybackScreenTest, TheTabsLeaveTheScreenWhileTheShowsPageCoversThem) {
    installTavrixAccessibleWidgets();
    SongPlaybackScreen* page = open();
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(page->tabs()->tabBar());
    ASSERT_NE(bar, nullptr);
    ASSERT_GE(bar->childCount(), 2);
    const auto readTabs = [bar](bool shown) {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            QAccessibleInterface* tab = bar->child(i);
            ASSERT_NE(tab, nullptr);
            EXPECT_EQ(tab->role(), QAccessible::PageTab);
            EXPECT_EQ(tab->state().invisible, !shown);
            EXPECT_EQ(tab->rect().isEmpty(), !shown);
            EXPECT_EQ(tab->state().selected, i == 0);
            if (!shown) {
                EXPECT_FALSE(tab->state().focused);
            }
        }
    };
    EXPECT_EQ(bar->child(0)->text(QAccessible::Name), QString::fromUtf8("MÚSICAS"));
    EXPECT_EQ(bar->child(1)->text(QAccessible::Name), QStringLiteral("SETLIST"));
    readTabs(true);
    QPointer<SongShowsPage> shows = page->openShowSelector();
    settle();
    ASSERT_TRUE(shows);
    readTabs(false);
}

// Only what is shown is read: while a search runs or finds nothing, the list it hides holds no
// row, and the message the list replaced goes when the list is back.
TEST_F(SongPlaybackScreenTest, AScreenReaderReadsOnlyTheTracksShown) {
    addTrack(QStringLiteral("Garota de Ipanema"), QStringLiteral("h1"), 187.5);
    addTrack(QStringLiteral("Aquarela"), QStringLiteral("h2"));
    SongPlaybackScreen* page = open();
    const auto reads = [&](const char* text) {
        // Read as a screen reader that starts now: with no accessibility bridge (offscreen) the
        // item views tell their cached interfaces of no change, so those are made afresh.
        for (QAbstractItemView* view : page->findChildren<QAbstractItemView*>())
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(view)));
        const QString wanted = QString::fromUtf8(text);
        for (const auto& node : testing::accessibleNodes(page)) {
            if (node.name.contains(wanted) || node.description.contains(wanted)) return true;
        }
        return false;
    };
    ASSERT_TRUE(reads("Aquarela"));
    page->searchField()->setText(QStringLiteral("ipan"));  // the search is running
    EXPECT_FALSE(reads("Aquarela"));
    EXPECT_FALSE(reads("Garota"));
    ASSERT_TRUE(waitUntil([&] { return page->listedTitles() == QStringList{QStringLiteral("Garota de Ipanema")}; }));
    EXPECT_TRUE(reads("Garota de Ipanema"));
    EXPECT_FALSE(reads("Aquarela"));
    page->searchField()->setText(QStringLiteral("nada disso"));
    ASSERT_TRUE(waitUntil([&] { return !page->tracksMessage().isEmpty(); }));
    EXPECT_FALSE(reads("Garota"));
    EXPECT_TRUE(reads("Nenhuma música encontrada"));
    page->searchField()->clear();
    ASSERT_TRUE(waitUntil([&] { return page->listedTitles().size() == 2; }));
    EXPECT_TRUE(reads("Aquarela"));
    EXPECT_FALSE(reads("Nenhuma música"));
}

// A row is drawn, but its presses are not only for the mouse: a screen reader finds them among
// the row's actions, named as the buttons, and a focused row takes Enter and "+".
TEST_F(SongPlaybackScreenTest, ARowsSelectAndAddAreItsActionsAndItsKeys) {
    for (const QString& title : {QStringLiteral("Aquarela"), QStringLiteral("Garota de Ipanema")}) {
        music(title, 0.2);  // selecting a track loads its file
        addTrack(title, title);
    }
    container.read(activeShowIdProvider)->select(createShow(QStringLiteral("Ensaio")).id);
    SongPlaybackScreen* page = open();
    const auto rowOf = [&](const QString& title) { return page->trackRow(static_cast<int>(page->listedTitles().indexOf(title))); };
    const auto added = [&](const char* title) {
        return waitUntil([&] {
            return page->notice()->isVisible() &&
                   page->notice()->text() == QStringLiteral("\"") + QString::fromUtf8(title) + QStringLiteral("\" adicionada ao Show");
        });
    };

    QWidget* row = rowOf(QStringLiteral("Aquarela"));
    ASSERT_NE(row, nullptr);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->text(QAccessible::Name), QStringLiteral("Aquarela"));
    QAccessibleActionInterface* actions = reader->actionInterface();
    ASSERT_NE(actions, nullptr);
    const QString select = QStringLiteral("Selecionar Aquarela");
    const QString add = QStringLiteral("Adicionar ao Show");
    EXPECT_THAT(actions->actionNames(), ::testing::IsSupersetOf({select, add}));
    for (const QString& action : {select, add}) {
        EXPECT_EQ(actions->localizedActionName(action), action);
        EXPECT_FALSE(actions->keyBindingsForAction(action).isEmpty()) << action.toStdString();
    }
    actions->doAction(add);
    ASSERT_TRUE(added("Aquarela"));
    // Asked again: the rows may have been made anew meanwhile.
    ASSERT_NE(rowOf(QStringLiteral("Aquarela")), nullptr);
    QAccessible::queryAccessibleInterface(rowOf(QStringLiteral("Aquarela")))->actionInterface()->doAction(select);
    ASSERT_TRUE(waitUntil([&] { return page->selectedTrack() && page->selectedTrack()->title == QStringLiteral("Aquarela"); }));

    // The keyboard: Tab reaches a row; Enter selects its track, and the row made anew for the
    // selection keeps the focus, so "+" then adds the same track.
    EXPECT_TRUE(rowOf(QStringLiteral("Garota de Ipanema"))->focusPolicy() & Qt::TabFocus);
    rowOf(QStringLiteral("Garota de Ipanema"))->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(host->focusWidget(), rowOf(QStringLiteral("Garota de Ipanema")));
    QTest::keyClick(host->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return page->selectedTrack() && page->selectedTrack()->title == QStringLiteral("Garota de Ipanema"); }));
    settle();
    ASSERT_EQ(host->focusWidget(), rowOf(QStringLiteral("Garota de Ipanema")));
    EXPECT_TRUE(rowOf(QStringLiteral("Garota de Ipanema"))->property("selectedTrack").toBool());
    QTest::keyClick(host->focusWidget(), Qt::Key_Plus);
    EXPECT_TRUE(added("Garota de Ipanema"));
}

// A screen reader meets each track once: the list's items are the rows, with their actions, and
// a track scrolled out of sight is still an item whose actions work. Tab goes from row to row,
// not through the buttons the row's actions and keys stand for, down to the last track.
TEST_F(SongPlaybackScreenTest, EachTrackIsOneRowForAScreenReaderAndForTab) {
    constexpr int kTracks = 30;
    QStringList titles;
    for (int i = 0; i < kTracks; ++i) {
        titles << QStringLiteral("Faixa %1").arg(i + 1, 2, 10, QLatin1Char('0'));
        addTrack(titles.back(), titles.back());
    }
    container.read(activeShowIdProvider)->select(createShow(QStringLiteral("Ensaio")).id);
    SongPlaybackScreen* page = open();
    ASSERT_EQ(page->listedTitles().size(), kTracks);
    titles = page->listedTitles();
    auto* view = page->findChild<QListView*>(QStringLiteral("songTracksList"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), kTracks);
    const QString add = QStringLiteral("Adicionar ao Show");
    for (int i = 0; i < kTracks; ++i) {
        QAccessibleInterface* item = list->child(i);
        ASSERT_NE(item, nullptr) << i;
        EXPECT_EQ(item->text(QAccessible::Name), titles.at(i));
        EXPECT_EQ(item->role(), QAccessible::ListItem) << i;
        EXPECT_EQ(item->parent(), list) << i;
        EXPECT_EQ(list->indexOfChild(item), i);
        ASSERT_NE(item->actionInterface(), nullptr) << i;
        EXPECT_THAT(item->actionInterface()->actionNames(), ::testing::IsSupersetOf({QStringLiteral("Selecionar ") + titles.at(i), add}));
        if (QWidget* row = page->trackRow(i)) {
            EXPECT_EQ(QAccessible::queryAccessibleInterface(row), item) << i;
        }
    }
    int named = 0;
    for (const auto& node : testing::accessibleNodes(view)) named += node.name == titles.at(0) ? 1 : 0;
    EXPECT_EQ(named, 1) << "the first track is read once";
    // The last track is far out of sight: its item's action still adds it.
    ASSERT_EQ(page->trackRow(kTracks - 1), nullptr);
    list->child(kTracks - 1)->actionInterface()->doAction(add);
    ASSERT_TRUE(waitUntil([&] {
        return page->notice()->isVisible() && page->notice()->text() == QStringLiteral("\"") + titles.back() +
                                                                          QStringLiteral("\" adicionada ao Show");
    }));

    view->scrollToTop();
    settle();
    ASSERT_NE(page->trackRow(0), nullptr);
    page->trackRow(0)->setFocus(Qt::TabFocusReason);
    for (int i = 1; i < kTracks; ++i) {
        QTest::keyClick(host->focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(host->focusWidget(), page->trackRow(i)) << i;
    }
    // Past the last row Tab leaves the list; no button of a row is on the way.
    QTest::keyClick(host->focusWidget(), Qt::Key_Tab);
    EXPECT_FALSE(view->isAncestorOf(host->focusWidget())) << host->focusWidget()->objectName().toStdString();
}

TEST_F(SongPlaybackScreenTest, FormatDuration) {
    struct Row {
        std::optional<double> seconds;
        const char* text;
    };
    for (const Row& row : {Row{187.5, "3:08"}, Row{59.4, "0:59"}, Row{std::nullopt, "--:--"}, Row{0.5, "0:01"},
                           Row{765.0, "12:45"}}) {
        EXPECT_EQ(SongPlaybackScreen::formatDuration(row.seconds).toStdString(), row.text);
    }
}

TEST_F(SongPlaybackScreenTest, ShowsAreCreatedSelectedDatedAndDuplicated) {
    const LibraryTrack track = addTrack(QStringLiteral("Aquarela"), QStringLiteral("h1"));
    SongPlaybackScreen* page = open();
    EXPECT_EQ(page->showChip()->text(), QStringLiteral("Selecionar Show"));

    // Adding with no active show opens the shows page instead.
    page->addTrackToActiveShow(track);
    QPointer<SongShowsPage> shows = pushed<SongShowsPage>();
    ASSERT_NE(shows, nullptr);

    // The date: the picker's days, then the date as the button shows it.
    pickedDate = QDate(2025, 3, 7);
    shows->dateButton()->click();
    EXPECT_EQ(datePickerRange[0], QDate(2025, 1, 1));
    EXPECT_EQ(datePickerRange[1], QDate(2026, 12, 15).addDays(730));
    EXPECT_EQ(datePickerRange[2], QDate(2026, 12, 15));
    EXPECT_EQ(shows->dateButton()->text(), QStringLiteral("07/03/2025"));

    // Blanks create nothing; a name is trimmed, becomes the active show and the page closes.
    shows->nameField()->setText(QStringLiteral("   "));
    shows->createButton()->click();
    settle();
    ASSERT_TRUE(shows);
    shows->nameField()->setText(QStringLiteral("  Banda Alpha "));
    shows->createButton()->click();
    ASSERT_TRUE(waitUntil([&] { return shows.isNull() || !shows->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return page->showChip()->text() == QStringLiteral("Banda Alpha"); }));
    const auto created = container.read(showsProvider)->value->front();
    EXPECT_EQ(created.scheduledAt->date(), QDate(2025, 3, 7));

    // Now the track goes into the active show.
    page->addTrackToActiveShow(track);
    ASSERT_TRUE(waitUntil([&] { return page->notice()->isVisible(); }));
    EXPECT_EQ(page->notice()->text(), QStringLiteral("\"Aquarela\" adicionada ao Show"));

    // "Duplicar" keeps the active show and the page open; the active show is bold in the accent.
    shows = page->openShowSelector();
    settle();
    ASSERT_EQ(shows->showButtons().size(), 1);
    EXPECT_TRUE(shows->showButtons().front()->property("activeShow").toBool());
    auto* menu = shows->findChild<QToolButton*>(QStringLiteral("songShowMenu"))->menu();
    ASSERT_NE(menu, nullptr);
    QStringList actions;
    for (QAction* action : menu->actions()) actions << action->text();
    EXPECT_THAT(actions, ::testing::ElementsAre("Definir/mudar data", "Duplicar"));
    menu->actions().at(1)->trigger();
    ASSERT_TRUE(waitUntil([&] { return shows->showButtons().size() == 2; }));
    EXPECT_EQ(container.read(activeShowIdProvider)->state(), created.id);
    EXPECT_EQ(page->showChip()->text(), QStringLiteral("Banda Alpha"));
    // "Definir/mudar data" opens on the show's own date and stores the pick.
    pickedDate = QDate(2027, 1, 2);
    shows->changeShowDate(created.id);
    EXPECT_EQ(datePickerRange[2], QDate(2025, 3, 7));
    ASSERT_TRUE(waitUntil([&] {
        for (const Show& show : *container.read(showsProvider)->value) {
            if (show.id == created.id) return show.scheduledAt && show.scheduledAt->date() == QDate(2027, 1, 2);
        }
        return false;
    }));
    // A tap on the copy makes it active and closes the page.
    const qint64 copyId = container.read(showsProvider)->value->front().id;
    ASSERT_NE(copyId, created.id);
    shows->selectShow(copyId);
    ASSERT_TRUE(waitUntil([&] { return shows.isNull() || !shows->isVisible(); }));
    EXPECT_EQ(container.read(activeShowIdProvider)->state(), copyId);
}

TEST_F(SongPlaybackScreenTest, PreviewAndGuitarReductionOnTheNullOutput) {
    const QString path = music(QStringLiteral("Balada.wav"), 1.0);
    SongPlaybackScreen* page = open();
    // With no track the transport does nothing.
    EXPECT_FALSE(page->transport()->playButton()->isEnabled());
    page->toggleNormalPlayback();
    EXPECT_FALSE(page->previewPlaying());

    pickedFile = path;
    page->importMusic();
    ASSERT_TRUE(waitUntil([&] { return page->selectedTrack().has_value(); }));
    EXPECT_EQ(engine.voiceCount(), 0);  // selecting only loads
    page->transport()->playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->previewPlaying(); }));
    EXPECT_EQ(engine.voiceCount(), 1);
    EXPECT_EQ(page->transport()->playButton()->toolTip(), QStringLiteral("Pausar"));
    page->transport()->playButton()->click();
    EXPECT_FALSE(page->previewPlaying());
    page->transport()->playButton()->click();
    EXPECT_TRUE(page->previewPlaying());
    EXPECT_EQ(engine.voiceCount(), 1);  // play after pause starts one voice again
    page->transport()->stopButton()->click();
    EXPECT_FALSE(page->previewPlaying());

    // The pass-through prepares the song: "Pronto", the notice and the slider.
    page->transport()->reductionButton()->click();
    EXPECT_TRUE(page->reductionView());
    SongTransportPanel* transport = page->transport();
    ASSERT_TRUE(waitUntil([&] { return transport->status()->text() == QStringLiteral("Pronto"); }));
    EXPECT_EQ(transport->fileName()->text(), QFileInfo(page->selectedTrack()->localFilePath).fileName());
    EXPECT_TRUE(transport->approximationNotice()->isVisibleTo(page));
    EXPECT_EQ(transport->approximationNotice()->text(), SongTransportPanel::approximationText());
    EXPECT_EQ(transport->intensityLabel()->text(), QStringLiteral("GUITAR REDUCTION: 0%"));
    transport->intensitySlider()->setValue(700);
    EXPECT_EQ(transport->intensityLabel()->text(), QStringLiteral("GUITAR REDUCTION: 70%"));
    EXPECT_DOUBLE_EQ(container.read(songPlaybackControllerProvider)->state().reductionIntensity, 0.7);
    transport->loopButton()->click();
    EXPECT_TRUE(container.read(songPlaybackControllerProvider)->state().isLooping);
    // Until the stems have reached the mixer a press only says why it cannot play.
    ASSERT_TRUE(waitUntil([&] {
        transport->stemsPlayButton()->click();
        return container.read(songPlaybackControllerProvider)->state().isPlaying;
    }));
    EXPECT_EQ(engine.voiceCount(), 2);

    // Leaving the reduction view keeps the stems sounding and loads the preview again.
    transport->backButton()->click();
    EXPECT_FALSE(page->reductionView());
    settle();
    ASSERT_TRUE(waitUntil([&] { return page->transport()->playButton()->isEnabled(); }));
    EXPECT_EQ(engine.voiceCount(), 2);
    // Starting the reduction again silences them.
    page->startGuitarReduction();
    EXPECT_EQ(engine.voiceCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return transport->status()->text() == QStringLiteral("Pronto"); }));
}

// A song the page plays stops on the page when it ends by itself: the preview and the stems at their
// end, with the play symbol back; a file that becomes a FIFO or is damaged as it plays leaves it
// stopped with a line that says so, in the error colour, read and announced as an alert. Stems that
// loop keep playing.
class SongPlaybackEndTest : public SongPlaybackScreenTest {
protected:
    // Plays `seconds` of the mix, each block once every voice has read ahead.
    void playSongFor(double seconds) {
        for (long long done = 0; done < static_cast<long long>(seconds * AudioOutput::kSongOutputRate); done += 4800) {
            engine.waitUntilBuffered();
            output->advance(4800);
        }
    }
    // The song page's own import of a song longer than what a voice holds before reading its file.
    SongPlaybackScreen* openWithASong() {
        SongPlaybackScreen* page = open();
        pickedFile = music(QStringLiteral("Longa.wav"), 3.0);
        page->importMusic();
        EXPECT_TRUE(waitUntil([&] { return page->selectedTrack().has_value(); }));
        return page;
    }
    static bool songEndFifo(const QString& path) {
        const std::string name = QFile::encodeName(path).toStdString();
        return ::unlink(name.c_str()) == 0 && ::mkfifo(name.c_str(), 0600) == 0;
    }
    static void expectSongEndAlert(QLabel* line, const QString& text, const std::vector<QWidget*>& alerts) {
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), text);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), text);
        EXPECT_EQ(read->role(), QAccessible::AlertMessage);
        EXPECT_THAT(alerts, ::testing::Contains(line));
        EXPECT_THAT(testing::clippedTexts(*line->window()), ::testing::IsEmpty());
    }
};

TEST_F(SongPlaybackEndTest, APreviewThatEndsOrWhoseFileFailsShowsTheSongStopped) {
    std::vector<QWidget*> alerts;
    setTavrixAlertWatcher([&alerts](QWidget* widget) { alerts.push_back(widget); });
    SongPlaybackScreen* page = openWithASong();
    SongTransportPanel* transport = page->transport();
    transport->playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->previewPlaying(); }));
    playSongFor(4.0);
    ASSERT_TRUE(waitUntil([&] { return !page->previewPlaying(); }));
    EXPECT_EQ(transport->playButton()->text(), QStringLiteral("▶"));
    EXPECT_EQ(transport->playButton()->accessibleName(), QStringLiteral("Tocar"));
    EXPECT_FALSE(transport->previewError()->isVisible());

    // Its file becomes a FIFO: the voice plays what it holds, then the page says why it stopped.
    ASSERT_TRUE(songEndFifo(page->selectedTrack()->localFilePath));
    transport->playButton()->click();
    ASSERT_TRUE(page->previewPlaying());
    playSongFor(4.0);
    ASSERT_TRUE(waitUntil([&] { return !page->previewPlaying(); }));
    EXPECT_EQ(transport->playButton()->accessibleName(), QStringLiteral("Tocar"));
    expectSongEndAlert(transport->previewError(),
                       QString::fromUtf8("Não foi possível continuar a tocar \"Longa\": o arquivo mudou ou está danificado."),
                       alerts);
    // Playing again no longer says it.
    transport->playButton()->click();
    EXPECT_FALSE(transport->previewError()->isVisible());
    transport->stopButton()->click();
    setTavrixAlertWatcher(nullptr);
}

TEST_F(SongPlaybackEndTest, StemsThatEndOrFailShowTheSongStoppedAndLoopingStemsPlayOn) {
    std::vector<QWidget*> alerts;
    setTavrixAlertWatcher([&alerts](QWidget* widget) { alerts.push_back(widget); });
    SongPlaybackScreen* page = openWithASong();
    SongTransportPanel* transport = page->transport();
    page->startGuitarReduction();
    ASSERT_TRUE(waitUntil([&] { return transport->stemsPlayButton()->isEnabled(); }));
    const auto controller = container.read(songPlaybackControllerProvider);

    transport->loopButton()->click();
    transport->stemsPlayButton()->click();
    ASSERT_TRUE(controller->state().isPlaying);
    playSongFor(8.0);
    engine.reportEndedVoices();
    EXPECT_TRUE(controller->state().isPlaying);
    EXPECT_EQ(transport->stemsPlayButton()->accessibleName(), QStringLiteral("Pausar"));
    EXPECT_EQ(engine.voiceCount(), 2);

    transport->stemsStopButton()->click();
    transport->loopButton()->click();
    transport->stemsPlayButton()->click();
    playSongFor(4.0);
    ASSERT_TRUE(waitUntil([&] { return !controller->state().isPlaying; }));
    EXPECT_EQ(transport->stemsPlayButton()->text(), QStringLiteral("▶"));
    EXPECT_EQ(transport->stemsPlayButton()->accessibleName(), QStringLiteral("Tocar"));
    EXPECT_FALSE(transport->stemsError()->isVisible());

    ASSERT_TRUE(songEndFifo(*controller->state().song->guitarProxyStemPath));
    transport->stemsPlayButton()->click();
    playSongFor(4.0);
    ASSERT_TRUE(waitUntil([&] { return !controller->state().isPlaying; }));
    EXPECT_EQ(engine.voiceCount(), 0);
    EXPECT_EQ(transport->stemsPlayButton()->accessibleName(), QStringLiteral("Tocar"));
    EXPECT_EQ(transport->status()->text(), QStringLiteral("Pronto"));
    expectSongEndAlert(transport->stemsError(),
                       QString::fromUtf8("Não foi possível continuar a tocar \"%1\": o arquivo mudou ou está danificado.")
                           .arg(transport->fileName()->text()),
                       alerts);
    setTavrixAlertWatcher(nullptr);
}

TEST_F(SongPlaybackScreenTest, AFailedPreparationShowsItsStatus) {
    SongPlaybackScreen* page = open();
    SongPlaybackState state;
    Song song;
    song.sourcePath = QStringLiteral("/musicas/back\\slash.wav");
    song.status = SongProcessingStatus::failed;
    state.song = song;
    page->transport()->showReduction(state);
    EXPECT_EQ(page->transport()->fileName()->text(), QStringLiteral("back\\slash.wav"));  // an ordinary character here
    EXPECT_EQ(page->transport()->status()->text(), QStringLiteral("Falha no processamento"));
    EXPECT_EQ(page->transport()->errorText()->text(), QStringLiteral("Erro desconhecido"));
    state.song->errorMessage = QStringLiteral("sem memória");
    state.song->status = SongProcessingStatus::separating;
    page->transport()->showReduction(state);
    EXPECT_EQ(page->transport()->status()->text(), QStringLiteral("Processando Guitar Reduction (pode levar 1-2 min)..."));
    EXPECT_FALSE(page->transport()->intensitySlider()->isVisibleTo(page));
}

}  // namespace
}  // namespace tavrix
