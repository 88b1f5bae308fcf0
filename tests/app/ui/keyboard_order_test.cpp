// Every page as a keyboard reaches it: Tab, from no focus, comes first to a control a screen reader
// names (not to a scrolling frame it reads as nothing), goes on through named controls only and
// comes round; it follows the page as it reads where controls are made after the page (a card
// filled later, rows of a list) or laid out anew; the tone library's import panels take what they
// cover off the screen reader and the Tab chain until they close; and a Live sheet opened by
// Return puts the focus on its first named control.
#include "features/rig_setup/presentation/live_setup_chain.h"
#include "features/rig_setup/presentation/live_setup_screen.h"
#include "features/songs/infrastructure/audio_output.h"
#include "features/songs/presentation/song_playback_screen.h"
#include "features/songs/presentation/song_track_row.h"
#include "features/tone_library/presentation/tone_item_detail.h"
#include "logic/songs/stem_test_support.h"
#include "ui/composition/players_app_fixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

constexpr int kKeyboardOrderMostStops = 400;

QString keyboardOrderName(QWidget* widget) {
    QAccessibleInterface* read = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return read ? read->text(QAccessible::Name).trimmed() : QString();
}

std::string keyboardOrderWho(QWidget* widget) {
    if (!widget) return "nothing";
    return "\"" + keyboardOrderName(widget).toStdString() + "\" (" + widget->metaObject()->className() + " " +
           widget->objectName().toStdString() + ")";
}

QWidget* keyboardOrderChild(QWidget* top, const char* objectName) {
    auto* found = top->findChild<QWidget*>(QString::fromLatin1(objectName));
    EXPECT_NE(found, nullptr) << objectName;
    return found;
}

// What Tab reaches on one page: its stops from the first one in the page round to it again, and
// what went wrong on the way.
struct KeyboardOrderWalk {
    std::vector<QWidget*> stops;
    std::string fault;
};

class KeyboardOrderTest : public PlayersAppFixture {
protected:
    void SetUp() override {
        PlayersAppFixture::SetUp();
        app->resize(kTavrixMinimumWidth, kTavrixMinimumHeight);
        app->show();
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get(), 120000));
    }

    const Page& pageNamed(const std::vector<Page>& pages, const std::string& name) {
        const auto found = std::find_if(pages.begin(), pages.end(), [&name](const Page& page) { return page.name == name; });
        EXPECT_NE(found, pages.end()) << name;
        return found != pages.end() ? *found : pages.front();
    }

    // From no focus, Tab on the window until the focus is in the shell's top page, then on the
    // focused control round the page (the bottom bar's entries between are passed by).
    KeyboardOrderWalk walkTopPage() {
        KeyboardOrderWalk walk;
        QWidget* page = app->shell().topPage();
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        QWidget* first = nullptr;
        for (int i = 0; i < 20 && !first; ++i) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at ? at : app.get(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (focus && page->isAncestorOf(focus)) first = focus;
        }
        if (!first) {
            walk.fault = "Tab never reaches the page";
            return walk;
        }
        walk.stops.push_back(first);
        for (int i = 0; i < kKeyboardOrderMostStops; ++i) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at, Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (focus == at) {
                walk.fault = "Tab stays on " + keyboardOrderWho(at);
                return walk;
            }
            if (focus == first) return walk;
            if (focus && page->isAncestorOf(focus)) walk.stops.push_back(focus);
        }
        walk.fault = "Tab does not come round";
        return walk;
    }
};

TEST_F(KeyboardOrderTest, EveryPageIsTabbedThroughNamedControlsFromTheFirstStop) {
    fillSongs();
    const std::vector<Page> pages = playersPages();
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        openPlayersPage(page);
        if (HasFatalFailure()) return;
        const KeyboardOrderWalk walk = walkTopPage();
        EXPECT_EQ(walk.fault, "") << page.name;
        if (!walk.stops.empty()) {
            EXPECT_FALSE(keyboardOrderName(walk.stops.front()).isEmpty())
                << page.name << ": the first stop has no name: " << keyboardOrderWho(walk.stops.front());
        }
        for (QWidget* stop : walk.stops) {
            EXPECT_FALSE(keyboardOrderName(stop).isEmpty()) << page.name << ": a stop with no name: " << keyboardOrderWho(stop);
        }
        while (app->shell().pop()) settle();
    }
}

// Return on a Live control opens its sheet with the focus on the sheet's first named control. The
// MIDI help holds no control: nothing in it takes the focus.
TEST_F(KeyboardOrderTest, ASheetOpenedByReturnFocusesItsFirstNamedControl) {
    struct Opener {
        const char* objectName;
        bool hasControls;
    };
    const Opener openers[] = {{"liveWahSwitch", true},    {"liveGuitarChip", true}, {"liveRack80Switch", true},
                              {"livePhaserSwitch", true}, {"liveMidiButton", false}, {"liveFactoryButton", true}};
    app->router().go(QStringLiteral("/live"));
    settle();
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.objectName);
        // A closed sheet leaves no window active here, where no window manager hands it back.
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get(), 120000));
        QWidget* control = keyboardOrderChild(app->shell().topPage(), opener.objectName);
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control);
        QTest::keyClick(control, Qt::Key_Return);
        settle();
        QDialog* sheet = openSheet();
        ASSERT_NE(sheet, nullptr) << "Return opened no sheet";
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, 120000));
        QWidget* focus = QApplication::focusWidget();
        if (opener.hasControls) {
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(sheet->isAncestorOf(focus)) << keyboardOrderWho(focus);
            EXPECT_FALSE(keyboardOrderName(focus).isEmpty()) << "focus on " << keyboardOrderWho(focus);
        } else {
            EXPECT_TRUE(!focus || focus == sheet) << "focus on " << keyboardOrderWho(focus);
        }
        closeSheets();
    }
}

// The controls each page's reading order puts one after another, found on the page as it shows.
struct KeyboardOrderReading {
    const char* page;
    std::function<void(QWidget* top)> prepare;
    std::function<std::vector<QWidget*>(QWidget* top)> expected;
};

// The one control under `top` a screen reader reads as `name`.
QWidget* keyboardOrderNamed(QWidget* top, const char* name) {
    const auto all = top->findChildren<QWidget*>();
    const auto found = std::find_if(all.begin(), all.end(), [name](QWidget* w) {
        return w->isVisible() && keyboardOrderName(w) == QString::fromUtf8(name);
    });
    EXPECT_NE(found, all.end()) << name;
    return found != all.end() ? *found : nullptr;
}

// The widgets named `objectName` under `top`, from the top of the page down.
std::vector<QWidget*> keyboardOrderDownThePage(QWidget* top, const char* objectName) {
    auto found = top->findChildren<QWidget*>(QString::fromLatin1(objectName));
    std::vector<QWidget*> out(found.begin(), found.end());
    out.erase(std::remove_if(out.begin(), out.end(), [](QWidget* w) { return !w->isVisible(); }), out.end());
    std::sort(out.begin(), out.end(), [top](QWidget* a, QWidget* b) { return a->mapTo(top, QPoint()).y() < b->mapTo(top, QPoint()).y(); });
    EXPECT_FALSE(out.empty()) << objectName;
    return out;
}

TEST_F(KeyboardOrderTest, TabFollowsThePageAsItReads) {
    fillSongs();
    const auto join = [](std::initializer_list<std::vector<QWidget*>> parts) {
        std::vector<QWidget*> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const KeyboardOrderReading readings[] = {
        // "PREPARAR PARA O SHOW" and the setlists' rows are made when their shows are read.
        {"profile", {}, [&join](QWidget* top) {
             return join({{keyboardOrderChild(top, "setupConfigure"), keyboardOrderChild(top, "nextShowPrepare"),
                           keyboardOrderChild(top, "setlistsViewAll")},
                          keyboardOrderDownThePage(top, "showRowOpen"),
                          {keyboardOrderChild(top, "backupNowButton"), keyboardOrderChild(top, "aboutItem")}});
         }},
        // The list, its rows, then the transport under it, which a chosen song turns on.
        {"songs", [this](QWidget* top) {
             auto* row = dynamic_cast<SongTrackRow*>(keyboardOrderChild(top, "songTrackRow"));
             ASSERT_NE(row, nullptr);
             // The song's file, which choosing it loads.
             ASSERT_TRUE(stem_test::writeStemFixture(dir.filePath(row->accessibleName()), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2,
                                                     AudioOutput::kSongOutputRate, 0.2, [](int, double) { return 0.25f; }));
             row->playButton()->click();
             auto* play = keyboardOrderChild(top, "transportPlay");
             ASSERT_NE(play, nullptr);
             settleUntil([play] { return play->isEnabled(); });
         }, [&join](QWidget* top) {
             auto* page = qobject_cast<SongPlaybackScreen*>(top);
             EXPECT_NE(page, nullptr);
             std::vector<QWidget*> rows;
             for (int i = 0; page && page->trackRow(i); ++i) rows.push_back(page->trackRow(i));
             EXPECT_GE(rows.size(), 4u);
             return join({{keyboardOrderChild(top, "songTracksList")}, rows,
                          {keyboardOrderChild(top, "transportPlay"), keyboardOrderChild(top, "transportStop"),
                           keyboardOrderChild(top, "transportReduction")}});
         }},
        // The boards' rows, then the button under them.
        {"song_presets", {}, [&join](QWidget* top) {
             return join({keyboardOrderDownThePage(top, "songBoardRow"), {keyboardOrderChild(top, "songBoardNew")}});
         }},
        // The item's detail, whose boxes are made anew at each change of the item.
        {"tone_library_detail", {}, [](QWidget* top) {
             std::vector<QWidget*> out;
             for (const char* name : {"Favoritar", "Renomear", "Comparar A/B com nível igualado", "Analisar de novo",
                                      "Remover Timbre_de_show_principal_sem_espacos", "Nova tag (ex.: Solo, Limpo)", "Estilo",
                                      "Notas", "Remover da biblioteca"}) {
                 out.push_back(keyboardOrderNamed(top, name));
             }
             return out;
         }},
        // The chain's chips left to right, then its cards as they lie in the chain's order.
        {"rig_setup", {}, [](QWidget* top) {
             auto chips = top->findChildren<LiveSetupChip*>();
             std::vector<QWidget*> out(chips.begin(), chips.end());
             std::sort(out.begin(), out.end(), [top](QWidget* a, QWidget* b) { return a->mapTo(top, QPoint()).x() < b->mapTo(top, QPoint()).x(); });
             EXPECT_EQ(out.size(), 10u);
             auto* page = qobject_cast<LiveSetupScreen*>(top);
             EXPECT_NE(page, nullptr);
             if (page) {
                 for (LiveSetupCard* card : page->cardsInOrder()) out.push_back(card->header());
             }
             out.push_back(keyboardOrderChild(top, "setupEffectMatch"));
             return out;
         }},
    };
    const std::vector<Page> pages = playersPages();
    for (const KeyboardOrderReading& reading : readings) {
        SCOPED_TRACE(reading.page);
        openPlayersPage(pageNamed(pages, reading.page));
        if (HasFatalFailure()) return;
        QWidget* top = app->shell().topPage();
        if (reading.prepare) {
            reading.prepare(top);
            if (HasFatalFailure()) return;
            settle();
        }
        const std::vector<QWidget*> expected = reading.expected(top);
        const KeyboardOrderWalk walk = walkTopPage();
        EXPECT_EQ(walk.fault, "");
        // Each comes after the one before it.
        auto from = walk.stops.begin();
        for (QWidget* control : expected) {
            const auto at = std::find(from, walk.stops.end(), control);
            if (at == walk.stops.end()) {
                const bool anywhere = std::find(walk.stops.begin(), walk.stops.end(), control) != walk.stops.end();
                ADD_FAILURE() << reading.page << ": " << keyboardOrderWho(control)
                              << (anywhere ? " comes before what reads above it" : " is never reached");
                continue;
            }
            from = at + 1;
        }
        while (app->shell().pop()) settle();
    }
}

// The import's choice and its summary cover the library's list, search and detail: those leave the
// screen reader and the Tab chain while the panel shows, and come back, with the focus on the
// search where the player left it, when it closes.
TEST_F(KeyboardOrderTest, TheImportPanelsTakeWhatTheyCoverOffTheReaderAndTheTabChain) {
    const std::vector<Page> pages = playersPages();
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "done" : "choice");
        openPlayersPage(pageNamed(pages, "tone_library_detail"));
        if (HasFatalFailure()) return;
        auto* page = qobject_cast<ToneLibraryScreen*>(app->shell().topPage());
        ASSERT_NE(page, nullptr);
        ToneLibraryView* view = page->view();
        // What lies under the panel, as the page holds it while the panel shows.
        const auto covered = [view] {
            return std::vector<QPointer<QWidget>>{view->searchField(), view->list(), view->detail()};
        };
        for (QWidget* widget : covered()) ASSERT_NE(widget, nullptr);
        view->searchField()->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), view->searchField());

        importIntoToneLibrary(page, commit);
        if (HasFatalFailure()) return;
        ASSERT_NE(view->importPanel(), nullptr);
        // Its close stays in the Tab chain.
        const auto closers = view->importPanel()->findChildren<QPushButton*>();
        const auto close = std::find_if(closers.begin(), closers.end(), [commit](QPushButton* b) {
            return b->isVisible() && b->text() == (commit ? QStringLiteral("Concluir") : QStringLiteral("Cancelar"));
        });
        ASSERT_NE(close, closers.end());
        for (QWidget* widget : covered()) {
            ASSERT_NE(widget, nullptr);
            EXPECT_TRUE(QAccessible::queryAccessibleInterface(widget)->state().invisible)
                << keyboardOrderWho(widget) << " reads as shown under the panel";
        }
        const KeyboardOrderWalk walk = walkTopPage();
        EXPECT_EQ(walk.fault, "");
        EXPECT_NE(std::find(walk.stops.begin(), walk.stops.end(), *close), walk.stops.end());
        for (QWidget* widget : covered()) {
            EXPECT_EQ(std::find(walk.stops.begin(), walk.stops.end(), widget), walk.stops.end())
                << keyboardOrderWho(widget) << " is reached by Tab under the panel";
        }

        (*close)->click();
        settle();
        ASSERT_EQ(view->importPanel(), nullptr);
        for (QWidget* widget : covered()) {
            ASSERT_NE(widget, nullptr);
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(widget)->state().invisible)
                << keyboardOrderWho(widget) << " is gone after the panel closed";
        }
        EXPECT_EQ(QApplication::focusWidget(), view->searchField()) << keyboardOrderWho(QApplication::focusWidget());
        while (app->shell().pop()) settle();
    }
}

}  // namespace
}  // namespace tavrix
