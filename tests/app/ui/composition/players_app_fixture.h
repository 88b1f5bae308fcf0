#pragma once
// The whole app with what a player keeps in it (models and impulse responses with long file names,
// presets, song boards, songs, shows and a setlist) and every page and panel as a player reaches it.
#include "composition/app_router_provider.h"
#include "composition/tavrix_app.h"

#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "design_system/shell/app_shell.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "core/shell/tavrix_page_stack.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/cabinets/infrastructure/tone_engine_ab.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/songs/application/active_show_id_notifier.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/tone_library/application/tone_clone_save.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/presentation/tone_import_panel.h"
#include "features/tone_library/presentation/tone_library_screen.h"
#include "features/tone_library/presentation/tone_library_view.h"
#include "logic/songs/song_library_test_support.h"
#include "support/app_theme.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"
#include "support/tone_extension_collaborators.h"
#include "ui/tone_library/tone_page_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <vector>

namespace tavrix {

class PlayersAppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        // The rig setup and morph pages read the user's presets: these come from the test's folder.
        vault = std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        provideTavrixAppRouter(*container);
        container->overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        container->overrideWith(songLibraryDatabaseProvider, [this](ProviderRef& ref) {
            auto database = songs.open();
            ref.onDispose([database] { database->close(); });
            return database;
        });
        container->overrideWith(toneLibraryIrSourceProvider,
                                [root = libraryRoot()](ProviderRef&) { return std::make_shared<ToneLibraryIrSource>(root); });
        fillPlayersThings();
        app = std::make_unique<TavrixApp>(*container);
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        testing::spinEventLoop();
    }
    void TearDown() override {
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        TavrixCabinetIrManager::waitForIdle(*container);
        app.reset();
        testing::spinEventLoop();
        container.reset();
        EXPECT_TRUE(vault->waitForIdle());
        store->flush();
    }
    // The sheet the last step opened: the one shown modal dialog.
    QDialog* openSheet() const {
        QDialog* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (dialog && dialog->isVisible()) found = dialog;
        }
        return found;
    }

    void closeSheets() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
        }
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Lets the page's deferred loads and layouts run out.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            container->read(toneLibraryIrSourceProvider)->waitForIdle();
            container->read(songLibraryDatabaseProvider)->drain();
            testing::spinEventLoop();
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
        // A downloaded impulse response, named as such files come; the pages put it to play.
        libraryItems.push_back(tone_page_test::pageItem(ToneFileKind::impulseResponse, playersCabinetName().toStdString()));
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

        TavrixUserPresetStore presets(store, vault);
        for (const QString& name : {QString(kPlayersLongName), QStringLiteral("Timbre limpo para o culto de domingo à noite com delay")}) {
            presets.save(name, TavrixPresetValues(QString()));
        }
        TavrixSongBoard board;
        board.id = QStringLiteral("1700000000000000");
        board.songName = QString(kPlayersLongName);
        TavrixSongSlot slot;
        slot.basePresetName = QString(kPlayersLongName);
        board.songSlots[0] = slot;
        TavrixSongPresetStore(store, vault).save(board);
    }

    // Songs, two shows (one on a date to come, the active one) and its setlist.
    void fillSongs() {
        auto tracks = container->read(songLibraryRepositoryProvider);
        auto shows = container->read(showRepositoryProvider);
        auto setlists = container->read(setlistRepositoryProvider);
        const Show show = song_test::valueOf<Show>([&](auto reply) {
            shows->createShow(QString(kPlayersLongName), QDateTime::currentDateTime().addDays(3), reply);
        });
        song_test::valueOf<Show>([&](auto reply) { shows->createShow(QStringLiteral("Ensaio geral"), std::nullopt, reply); });
        for (int i = 0; i < 4; ++i) {
            const QString title = i == 0 ? QString(kPlayersLongName) : QStringLiteral("Música número %1 do repertório").arg(i);
            const LibraryTrack track = song_test::valueOf<LibraryTrack>([&](auto reply) {
                tracks->addTrack(title, dir.filePath(title), QStringLiteral("hash%1").arg(i), QStringLiteral("wav"), reply);
            });
            song_test::valueOf<SetlistItem>([&](auto reply) { setlists->addTrackToShow(show.id, track.id, reply); });
        }
        container->read(activeShowIdProvider)->select(show.id);
        settle();
    }

    // "Cab_" and 110 letters, without a blank.
    static QString playersCabinetName() {
        QString name = QStringLiteral("Cab_");
        for (int i = 0; i < 110; ++i) name += QChar((i % 2 ? 'a' : 'A') + (i / 2) % 26);
        return name;
    }

    // Runs the event loop until `ready` (at most half a minute).
    void settleUntil(const std::function<bool()>& ready) {
        for (int i = 0; i < 3000 && !ready(); ++i) {
            settle();
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        ASSERT_TRUE(ready()) << "not reached";
    }

    // Files to import, named as downloads are: without a blank, one the same file as the library's
    // first model.
    QStringList playersImportFiles() {
        const QString folder = dir.filePath(QStringLiteral("Downloads_de_Timbres_Baixados_Em_Abril_Sem_Nenhum_Espaco_No_Nome"));
        QDir().mkpath(folder);
        const std::vector<std::pair<QString, QByteArray>> files{
            {QString(kPlayersLongName) + QStringLiteral(".nam"), QByteArrayLiteral("novo modelo")},
            {playersCabinetName() + QStringLiteral("_Versao_2.wav"), QByteArrayLiteral("novo gabinete")},
            {QStringLiteral("Copia_") + QString(kPlayersLongName) + QStringLiteral(".nam"),
             QByteArray::fromStdString(libraryItems.front().displayName + "-bytes")},
        };
        QStringList paths;
        for (const auto& [name, bytes] : files) {
            QFile file(folder + QLatin1Char('/') + name);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            paths << file.fileName();
        }
        return paths;
    }

    // The tone library's import, at its choice (its first row opened) or done.
    void importIntoToneLibrary(QWidget* top, bool commit) {
        auto* page = qobject_cast<ToneLibraryScreen*>(top);
        ASSERT_NE(page, nullptr);
        ToneLibraryController& controller = *page->controller();
        const auto phase = [&controller](ToneImportPhase wanted) {
            return controller.importSession() && controller.importSession()->phase == wanted;
        };
        ASSERT_TRUE(controller.library()) << controller.openError().value_or(QString()).toStdString();
        controller.startImport(playersImportFiles());
        settleUntil([&] { return phase(ToneImportPhase::preview); });
        if (commit) {
            controller.commitImport();
            settleUntil([&] { return phase(ToneImportPhase::done); });
        } else {
            ASSERT_NE(page->view()->importPanel(), nullptr);
            page->view()->importPanel()->toggleExpanded(0);
            settle();
        }
    }

    // The tone library's message after the long-named cabinet was put to play.
    void toastInToneLibrary(QWidget* top) {
        auto* page = qobject_cast<ToneLibraryScreen*>(top);
        ASSERT_NE(page, nullptr);
        page->controller()->useIrNow(libraryItems.back());
        settleUntil([&] { return page->view()->snack()->isVisible(); });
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
        // A library the page before closed may still hold the library's lock a moment.
        settleUntil([page] { return !page->controller()->opening(); });
        if (choose) page->controller()->select(libraryItems.front().id);
    }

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
    std::vector<Page> playersPages() {
        return {
            {"live", "/live", {}},
            {"studio", "/studio", {}},
            {"profile", "/profile", {}},
            {"settings", "/settings", {}},
            {"credits", "/credits", {}},
            {"stage_desk", "/settings", {{"/stage-desk", nullptr}}},
            {"tone_library", "/settings", {{nullptr, nullptr, [this](QWidget* top) { pushToneLibrary(top, false); }}}},
            {"tone_library_detail", "/settings", {{nullptr, nullptr, [this](QWidget* top) { pushToneLibrary(top, true); }}}},
            // Over the long-named cabinet, put to play from the library.
            {"tone_match", "/settings", {{nullptr, nullptr, [this](QWidget* top) { pushToneLibrary(top, false); }},
                                         {nullptr, nullptr, [this](QWidget* top) { toastInToneLibrary(top); }, false},
                                         {"/tone-match", nullptr}}},
            // The same with the audio running on an interface of two inputs: the live source, its
            // meters and the reference's input.
            {"tone_match_live", "/settings", {{nullptr, nullptr, [this](QWidget* top) { pushToneLibrary(top, false); }},
                                              {nullptr, nullptr, [this](QWidget* top) {
                                                   toastInToneLibrary(top);
                                                   recorder.setInput(2, 0, {0.5f, 0.2f});
                                                   recorder.setText(testing::kTextStageInfo, kPlayersStage);
                                               }, false},
                                              {"/tone-match", nullptr}}},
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
            {"morph", "/live", {{nullptr, "liveMorphButton"}, {nullptr, nullptr, [](QWidget* top) {
                 // B plays the long-named cabinet.
                 auto* combo = top->findChild<QComboBox*>(QStringLiteral("morphCabinetChoice"));
                 ASSERT_NE(combo, nullptr);
                 const int index = combo->findText(playersCabinetName());
                 ASSERT_GE(index, 0);
                 combo->setCurrentIndex(index);
                 emit combo->activated(index);
             }, false}}},
            {"tone_library_toast", "/settings", {{nullptr, nullptr, [this](QWidget* top) { pushToneLibrary(top, false); }},
                                                 {nullptr, nullptr, [this](QWidget* top) { toastInToneLibrary(top); }, false}}},
            // Last: the import adds to the library what the pages after it would show.
            {"tone_library_import", "/settings", {{nullptr, nullptr, [this](QWidget* top) { pushToneLibrary(top, false); }},
                                                  {nullptr, nullptr, [this](QWidget* top) { importIntoToneLibrary(top, false); }, false}}},
            {"tone_library_import_done", "/settings", {{nullptr, nullptr, [this](QWidget* top) { pushToneLibrary(top, false); }},
                                                       {nullptr, nullptr, [this](QWidget* top) { importIntoToneLibrary(top, true); }, false}}},
        };
    }

    // Goes to `page` as a player does; its page is then the shell's top page.
    void openPlayersPage(const Page& page) {
        // The audio as it is when nothing runs, whatever the page before set.
        recorder.setInput(0, -1, {});
        recorder.setText(testing::kTextStageInfo, nullptr);
        // The tone match page saves its clone through the page that opened it; none is saved here.
        const ToneMatchSaveClone noSave = [](const QString&, std::function<void(ToneMatchSaveAnswer)> done) {
            done({std::nullopt, QStringLiteral("Não salvo.")});
        };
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
    }

    static constexpr const char* kPlayersStage = "Alto-falantes\t2\tMicrofone\t2\tCOMPARTILHADO\t48000\t480\t10.0";
    static constexpr const char* kPlayersLongName =
        "Timbre_do_Show_de_Domingo_Mesa_Rectifier_4x12_V30_SM57_CapEdge_1in_48k_Versao_Final_Revisada_2026";

    const testing::ScopedAppTheme theme;
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    std::shared_ptr<TavrixPresetVault> vault;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    song_test::TempLibrary songs;
    std::vector<ToneLibraryItem> libraryItems;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<TavrixApp> app;
};

}  // namespace tavrix
