// The whole window at its smallest size and at 1440 x 900: it does not shrink below the smallest,
// and on every page, with what a player keeps in it (models and impulse responses with long file
// names, presets, song boards, songs, shows and a setlist), no text is cut, no control lies outside
// the window and no horizontal scroll bar shows.
#include "composition/app_router_provider.h"
#include "composition/tavrix_app.h"

#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/shell/app_shell.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "core/shell/tavrix_page_stack.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/cabinets/infrastructure/tone_engine_ab.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/songs/application/active_show_id_notifier.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/tone_library/application/tone_clone_save.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/presentation/tone_library_screen.h"
#include "logic/songs/song_library_test_support.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"
#include "support/tone_extension_collaborators.h"
#include "ui/tone_library/tone_page_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>
#include <QAbstractScrollArea>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

namespace tavrix {
namespace {

using testing::spinEventLoop;

class WindowSizesTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        PreferenceStore::setShared(store);
        // The rig setup and morph pages read the user's presets: these come from the test's folder.
        TavrixPresetVault::setDirectory([this] { return dir.path() + QStringLiteral("/vault"); });
        container = std::make_unique<ProviderContainer>();
        provideTavrixAppRouter(*container);
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        container->overrideWith(songLibraryDatabaseProvider, [this](ProviderRef& ref) {
            auto database = songs.open();
            ref.onDispose([database] { database->close(); });
            return database;
        });
        ToneLibraryIrSource::setRootResolver([root = libraryRoot()]() -> std::optional<QString> { return root; });
        fillPlayersThings();
        app = std::make_unique<TavrixApp>(*container);
        ToneLibraryIrSource::waitForIdle();
        spinEventLoop();
    }
    void TearDown() override {
        ToneLibraryIrSource::waitForIdle();
        TavrixCabinetIrManager::waitForIdle();
        app.reset();
        spinEventLoop();
        container.reset();
        ToneLibraryIrSource::setRootResolver({});
        EXPECT_TRUE(TavrixPresetVault::waitForIdle());
        TavrixPresetVault::setDirectory({});
        store->flush();
        PreferenceStore::setShared(nullptr);
    }
    // Lets the page's deferred loads and layouts run out.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            ToneLibraryIrSource::waitForIdle();
            container->read(songLibraryDatabaseProvider)->drain();
            spinEventLoop();
        }
    }

    QString libraryRoot() const { return dir.filePath(QStringLiteral("library")); }

    // What a player has: names as long as file names get, most without a blank to wrap at, and
    // enough library items that its list scrolls.
    void fillPlayersThings() {
        const std::string longFile = "Mesa_Rectifier_4x12_V30_SM57_CapEdge_1in_48k";
        for (int i = 0; i < 12; ++i) {
            const bool model = i % 2 == 0;
            const std::string name = i == 0 ? std::string(120, 'W')
                                     : model ? "Dumble_ODS_Clean_Channel_Capture_" + std::to_string(i)
                                             : longFile + "_" + std::to_string(i) + ".wav";
            ToneLibraryItem item = tone_page_test::pageItem(model ? ToneFileKind::nam : ToneFileKind::impulseResponse, name);
            item.tags = {"Timbre_de_show_principal_sem_espacos"};
            libraryItems.push_back(item);
        }
        ToneLibraryStore files(libraryRoot());
        ASSERT_TRUE(QDir().mkpath(files.originals()));
        ASSERT_TRUE(QDir().mkpath(files.converted()));
        for (const auto& item : libraryItems) {
            QFile stored(files.storedFile(QString::fromStdString(item.storedFileName)));
            ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
            stored.write(QByteArray(static_cast<int>(item.sizeBytes), 'x'));
            if (item.conversion) {
                QFile converted(files.convertedFile(QString::fromStdString(item.conversion->fileName)));
                ASSERT_TRUE(converted.open(QIODevice::WriteOnly));
                converted.write(QByteArray(static_cast<int>(44 + 4 * item.conversion->frames), '\0'));
            }
        }
        files.saveIndex(libraryItems);

        TavrixUserPresetStore presets(store);
        for (const QString& name : {QString(kWindowSizesLongName), QStringLiteral("Timbre limpo para o culto de domingo à noite com delay")}) {
            presets.save(name, TavrixPresetValues(QString()));
        }
        TavrixSongBoard board;
        board.id = QStringLiteral("1700000000000000");
        board.songName = QString(kWindowSizesLongName);
        TavrixSongSlot slot;
        slot.basePresetName = QString(kWindowSizesLongName);
        board.songSlots[0] = slot;
        TavrixSongPresetStore(store).save(board);
    }

    // Songs, two shows (one on a date to come, the active one) and its setlist.
    void fillSongs() {
        auto tracks = container->read(songLibraryRepositoryProvider);
        auto shows = container->read(showRepositoryProvider);
        auto setlists = container->read(setlistRepositoryProvider);
        const Show show = song_test::valueOf<Show>([&](auto reply) {
            shows->createShow(QString(kWindowSizesLongName), QDateTime::currentDateTime().addDays(3), reply);
        });
        song_test::valueOf<Show>([&](auto reply) { shows->createShow(QStringLiteral("Ensaio geral"), std::nullopt, reply); });
        for (int i = 0; i < 4; ++i) {
            const QString title = i == 0 ? QString(kWindowSizesLongName) : QStringLiteral("Música número %1 do repertório").arg(i);
            const LibraryTrack track = song_test::valueOf<LibraryTrack>([&](auto reply) {
                tracks->addTrack(title, dir.filePath(title), QStringLiteral("hash%1").arg(i), QStringLiteral("wav"), reply);
            });
            song_test::valueOf<SetlistItem>([&](auto reply) { setlists->addTrackToShow(show.id, track.id, reply); });
        }
        container->read(activeShowIdProvider)->select(show.id);
        settle();
    }

    // The tone library page over the test's library, its first item chosen.
    void pushToneLibrary(QWidget* from, bool choose) {
        ToneLibraryScreenSeams seams;
        seams.openLibrary = [root = libraryRoot()](ToneReply<std::shared_ptr<ToneLibrary>> done) {
            ToneLibrary::open(root, toneExtensionCollaborators(), std::move(done));
        };
        seams.reveal = [](const QString&) {};
        seams.probeAvailable = true;
        auto* page = new ToneLibraryScreen(*container, toneLibraryRig, seams);
        tavrixPushPage(from, page);
        for (int i = 0; i < 200 && page->controller()->opening(); ++i) settle();
        if (choose) page->controller()->select(libraryItems.front().id);
    }

    static constexpr const char* kWindowSizesLongName =
        "Timbre_do_Show_de_Domingo_Mesa_Rectifier_4x12_V30_SM57_CapEdge_1in_48k_Versao_Final_Revisada_2026";

    const testing::ScopedAppTheme theme;
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    song_test::TempLibrary songs;
    std::vector<ToneLibraryItem> libraryItems;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<TavrixApp> app;
};

// Controls the player reaches: buttons, fields, lists, sliders.
bool windowSizesIsControl(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w);
}

// A shown control that lies, even partly, outside the window (left or right of it anywhere; below
// or above it only when no scroll area holds it, as one scrolled out of sight does).
std::vector<std::string> windowSizesControlsOutside(QWidget& window) {
    std::vector<std::string> out;
    const QRect room(window.mapToGlobal(QPoint(0, 0)), window.size());
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!windowSizesIsControl(w) || !w->isVisibleTo(&window) || !w->window()->isVisible()) continue;
        bool scrolled = false;
        for (QWidget* up = w->parentWidget(); up && !scrolled; up = up->parentWidget()) {
            scrolled = qobject_cast<QAbstractScrollArea*>(up) != nullptr && !qobject_cast<QAbstractScrollArea*>(w);
        }
        const QRect at(w->mapToGlobal(QPoint(0, 0)), w->size());
        const bool sideways = at.left() < room.left() || at.right() > room.right();
        const bool vertically = !scrolled && (at.top() < room.top() || at.bottom() > room.bottom());
        if (sideways || vertically) {
            out.push_back(std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + " \"" +
                          w->accessibleName().toStdString() + "\" at " + std::to_string(at.x() - room.x()) + "," +
                          std::to_string(at.y() - room.y()) + " " + std::to_string(at.width()) + "x" +
                          std::to_string(at.height()));
        }
    }
    return out;
}

TEST_F(WindowSizesTest, TheWindowKeepsItsSmallestSize) {
    EXPECT_EQ(app->minimumSize(), QSize(kTavrixMinimumWidth, kTavrixMinimumHeight));
    app->show();
    app->resize(900, 600);
    spinEventLoop();
    EXPECT_GE(app->width(), kTavrixMinimumWidth);
    EXPECT_GE(app->height(), kTavrixMinimumHeight);
}

TEST_F(WindowSizesTest, EveryPageShowsItsTextsWholeWithoutAHorizontalScrollBar) {
    // A page as a player reaches it: a routed page, then each step over the page on top, a page
    // pushed by its path or a button pressed by its object name.
    struct Step {
        const char* push;
        const char* tap;
        std::function<void(QWidget* top)> act = {};
        bool pushes = true;  // it puts a page on the stack
    };
    struct Page {
        const char* name;
        const char* route;
        std::vector<Step> steps;
    };
    const Page pages[] = {
        {"live", "/live", {}},
        {"studio", "/studio", {}},
        {"profile", "/profile", {}},
        {"settings", "/settings", {}},
        {"credits", "/credits", {}},
        {"stage_desk", "/settings", {{"/stage-desk", nullptr}}},
        {"tone_library", "/settings", {{nullptr, nullptr, [this](QWidget* top) { pushToneLibrary(top, false); }}}},
        {"tone_library_detail", "/settings", {{nullptr, nullptr, [this](QWidget* top) { pushToneLibrary(top, true); }}}},
        {"tone_match", "/settings", {{nullptr, nullptr, [this](QWidget* top) { pushToneLibrary(top, false); }}, {"/tone-match", nullptr}}},
        {"rig_setup", "/live", {{nullptr, "liveEditButton"}}},
        {"effect_match", "/live", {{nullptr, "liveEditButton"}, {nullptr, "setupEffectMatch"}}},
        {"tuner", "/live", {{nullptr, "liveTunerButton"}}},
        {"songs", "/live", {{nullptr, "liveMusicLibraryButton"}}},
        {"songs_setlist", "/live", {{nullptr, "liveMusicLibraryButton"}, {nullptr, nullptr, [](QWidget* top) {
             auto* tabs = top->findChild<QTabWidget*>(QStringLiteral("songTabs"));
             ASSERT_NE(tabs, nullptr);
             tabs->setCurrentIndex(1);
         }, false}}},
        {"song_shows", "/live", {{nullptr, "liveMusicLibraryButton"}, {nullptr, "songShowChip"}}},
        {"song_presets", "/live", {{nullptr, "liveSongPresetsButton"}}},
        {"song_board_editor", "/live", {{nullptr, "liveSongPresetsButton"}, {nullptr, "songBoardEdit"}}},
        {"all_tones", "/profile", {{nullptr, "myTonesViewAll"}}},
        {"all_setlists", "/profile", {{nullptr, "setlistsViewAll"}}},
        {"checkup", "/profile", {{nullptr, "nextShowPrepare"}}},
        {"morph", "/live", {{nullptr, "liveMorphButton"}}},
    };
    // The tone match page saves its clone through the page that opened it; none is saved here.
    const ToneMatchSaveClone noSave = [](const QString&, std::function<void(ToneMatchSaveAnswer)> done) {
        done({std::nullopt, QStringLiteral("Não salvo.")});
    };
    QDir().mkpath(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
    fillSongs();
    for (const QSize size : {QSize(kTavrixMinimumWidth, kTavrixMinimumHeight), QSize(1440, 900)}) {
        app->resize(size);
        app->show();
        for (const Page& page : pages) {
            SCOPED_TRACE(std::string(page.name) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
            app->router().go(QString::fromUtf8(page.route));
            settle();
            for (const Step& step : page.steps) {
                QWidget* top = app->shell().topPage();
                ASSERT_NE(top, nullptr);
                if (step.act) {
                    step.act(top);
                } else if (step.push) {
                    app->router().push(top, QString::fromUtf8(step.push), std::any(noSave));
                } else {
                    auto* button = top->findChild<QAbstractButton*>(QString::fromUtf8(step.tap));
                    ASSERT_NE(button, nullptr) << step.tap;
                    ASSERT_TRUE(button->isVisibleTo(app.get())) << step.tap;
                    button->click();
                }
                settle();
            }
            ASSERT_EQ(app->shell().pushedCount(),
                      std::count_if(page.steps.begin(), page.steps.end(), [](const Step& step) { return step.pushes; }));
            QWidget* shown = app->shell().topPage();
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(app->size(), size);
            for (const auto& cut : tavrix::testing::clippedTexts(*app)) ADD_FAILURE() << cut;
            for (const auto& outside : windowSizesControlsOutside(*app)) ADD_FAILURE() << "outside the window: " << outside;
            for (QAbstractScrollArea* area : app->findChildren<QAbstractScrollArea*>()) {
                if (!area->isVisibleTo(app.get())) continue;
                EXPECT_FALSE(area->horizontalScrollBar()->isVisibleTo(app.get()))
                    << area->metaObject()->className() << " " << area->objectName().toStdString();
            }
            // The Live cards draw their texts themselves: each drawn within its card.
            for (LivePresetCard* card : app->findChildren<LivePresetCard*>()) {
                if (!card->isVisibleTo(app.get())) continue;
                tavrix::testing::TextCutProbe probe(card->size());
                QPainter painter(&probe);
                painter.setClipRect(card->rect());
                LivePresetCard::paintCard(painter, QRectF(card->rect()), card->style(), 1.0, true, card->font());
                painter.end();
                EXPECT_FALSE(probe.cut()) << card->name().toStdString() << " in " << card->width() << "x" << card->height();
            }
            app->grab().save(QStringLiteral(TAVRIX_SCREENSHOT_DIR "/window_%1_%2x%3.png")
                                 .arg(QString::fromUtf8(page.name))
                                 .arg(size.width())
                                 .arg(size.height()));
            while (app->shell().pop()) settle();
        }
    }
}

}  // namespace
}  // namespace tavrix
