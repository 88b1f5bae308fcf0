// What the rig plays after the tone library changes while the app runs: a pack imported through
// the pack flows, then renamed, undone, imported again and removed on the tone library page, each
// followed by loading the pack's preset from MY PRESETS on the rig setup page of a Live page that
// started before the import. The engine is the recording one; the library and its catalogue live
// in a temporary folder.
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/cabinets/infrastructure/tone_engine_ab.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/rig_setup/presentation/live_setup_chain.h"
#include "features/rig_setup/presentation/live_setup_screen.h"
#include "features/tone_library/domain/ir_engine_conversion.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/presentation/tone_library_screen.h"
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"
#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"
#include "page_kit/tavrix_pack_flows.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"
#include "support/tone_extension_collaborators.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using testing::spinEventLoop;

// The player's own LSTM capture as the pack carries it; the stand-in analysis reads only its name.
const QByteArray kRigPackModel = R"({"version":"0.5.4","architecture":"LSTM","config":{"num_layers":1,"hidden_size":8}})";

// Reads a cabinet compiled into the program's resources; packed under its hash, it counts as a
// library cabinet and not as a built-in one. A resource that cannot be opened gives empty bytes,
// not an error.
QByteArray rigPackCabinetBytes() {
    QFile f(QStringLiteral(":/assets/cabinet_irs/tavrix_v30_mix.wav"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lower-case hex of the SHA-256, 64 characters. The manifest, the pack's resource map, the library
// ids and the stored file names are all built from it, so the tests can name an item or a path
// before the import has made it.
std::string rigPackSha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// The id follows from the bytes alone, so a rename or a second import of the same model leaves it
// unchanged and a preset that stores it finds the item again.
QString rigPackLibraryId(const QByteArray& bytes) { return QStringLiteral("lib:") + QString::fromStdString(rigPackSha(bytes)); }

// The library's analysis as the tone probe leaves it for a model it ran (engine-verified, no
// finding) and its real conversion of impulse responses.
ToneLibraryCollaborators rigPackCollaborators() {
    ToneLibraryCollaborators c = toneExtensionCollaborators();
    c.analyze = [](const QString& path) {
        ToneAnalysis a = toneExtensionAnalyze(path);
        if (a.kind == ToneFileKind::nam) {
            a.verification = ToneVerificationLevel::engine;
            a.nam = NamTechnicalInfo{};
            a.nam->architecture = "LSTM";
            a.nam->includesCabinet = false;
        } else {
            a.verification = ToneVerificationLevel::structure;
        }
        return a;
    };
    // The real conversion matters here because the tests check that the engine is handed the file
    // under convertidos, not the original.
    c.convertIr = [](const QByteArray& wav) { return convertIrForEngine(wav); };
    return c;
}

TavrixPackResource rigPackResource(const QByteArray& bytes, TavrixPackResourceType type, const std::string& name) {
    TavrixPackResource resource;
    resource.sha256 = rigPackSha(bytes);
    resource.type = type;
    resource.displayName = name;
    resource.included = true;
    resource.bytes = bytes.size();
    resource.rights.license = TavrixPackLicense::ccBy;
    resource.rights.credit = "Ana Souza";
    return resource;
}

// One preset on the player's model and cabinet, both inside the pack.
TavrixPackContent rigPackContent() {
    // Everything hangs together by hash. The preset's values carry the library form, "lib:" plus
    // the hash, while the entry's resource list, the manifest's resources and the payload map use
    // the bare hash. All are computed from the two byte arrays, so changing the model or the
    // cabinet needs no other edit here.
    TavrixPackContent content;
    auto& m = content.manifest;
    m.packId = "rigpack";
    m.title = "Som da Ana";
    m.kind = "preset";
    m.displayName = "Ana";
    m.version = "2.4.0";
    m.platform = kTavrixPackThisPlatform;
    const QByteArray cabinet = rigPackCabinetBytes();
    TavrixUserPreset preset{"1", "Lead da Ana", TavrixPresetValues(QStringLiteral("clean")), std::nullopt};
    // The factory amp stays set beside the library model: it is what plays, and what the card
    // names, when the library cannot supply namUserId.
    preset.values.namModel = TavrixNamModelId::deluxe57Clean;
    preset.values.namUserId = rigPackLibraryId(kRigPackModel);
    preset.values.cabinetIrId = rigPackLibraryId(cabinet);
    // Written out after the three values are set, as later changes would not reach the JSON. The
    // key and entry.file must be the same path, since that is how the manifest entry points to its
    // preset.
    content.presets["presets/p1.json"] = preset.toJson();
    TavrixPackPresetEntry entry;
    entry.file = "presets/p1.json";
    entry.name = "Lead da Ana";
    entry.resources = {rigPackSha(kRigPackModel), rigPackSha(cabinet)};
    entry.calibration = TavrixPackCalibration{kTavrixPackThisPlatform, {}, {}};
    m.presets.push_back(entry);
    m.resources.push_back(rigPackResource(kRigPackModel, TavrixPackResourceType::nam, "Amp da Ana"));
    m.resources.push_back(rigPackResource(cabinet, TavrixPackResourceType::ir, "Gabinete da Ana"));
    content.resources[rigPackSha(kRigPackModel)] = kRigPackModel;
    content.resources[rigPackSha(cabinet)] = cabinet;
    return content;
}

template <typename T>
T* rigPackShownPage() {
    for (QWidget* w : QApplication::allWidgets()) {
        // isHidden() is false for a child that was not hidden itself, even when its window was
        // never shown, so pages are found without a window on screen. With two such pages of one
        // type either could come back, which is why the tests leave a page before opening the
        // next.
        if (auto* page = qobject_cast<T*>(w); page && !page->isHidden()) return page;
    }
    return nullptr;
}

// Runs the event loop until `ready` (at most half a minute, so a lost answer fails, never hangs).
void rigPackWaitUntil(const std::function<bool()>& ready) {
    // Up to 3000 turns of 10 ms, 30 s in all. The condition is tested before each turn, so one
    // that already holds costs no wait, and the nested loop lets timers and posted answers run
    // meanwhile.
    for (int i = 0; i < 3000 && !ready(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Asks once more after the last turn. The failure is not fatal, so the caller goes on and has
    // to cope with a condition that never came true.
    EXPECT_TRUE(ready()) << "not reached";
}

// Holds one app over one library folder. The pack flow, the library page, the archive and the
// impulse response source all open that folder through root, while the engine calls land in
// recorder. A test starts the Live page, changes the library, opens the setup page and loads the
// pack's preset or picks its model, then compares the engine calls with the names on the page.
class LiveSetupLibraryChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        clearCalls();
        TavrixPresetValues::resetSharedState();
        // The factory cards and the shared preset values belong to the whole process, so they are
        // put back here and again in TearDown; a test may edit a card.
        restoreCards();
        root = dir.path() + QStringLiteral("/tavrix_library");
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        vault = std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [this](ProviderRef&) { return store; });
        container->overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
        provideTavrixAppRouter(*container);
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        container->overrideWith(toneLibraryIrSourceProvider,
                                [this](ProviderRef&) { return std::make_shared<ToneLibraryIrSource>(root); });
        container->overrideWith(tavrixPackArchiveProvider,
                                [this](ProviderRef&) { return std::make_shared<const TavrixPackArchive>(root); });
        // The container hands out a pointer to the seams, and the fields are changed in place, so
        // the pack flow run later on this container uses them. preview accepts the plan and result
        // answers false, which lets an import run through with no dialog to click.
        auto& seams = *container->read(tavrixPackFlowSeamsProvider);
        seams.openLibrary = [this] { return TavrixPackAppLibrary::open(root, rigPackCollaborators()); };
        seams.snack = [this](QWidget*, const QString& text) { snacks.push_back(text); };
        seams.preview = [](QWidget*, const TavrixPackImportPlan&) { return TavrixImportPreviewChoice::importAsPlanned; };
        seams.result = [](QWidget*, const TavrixPackImportPlan&) { return false; };
        LiveSetupServices services;
        services.userPresetPicker = [this](QWidget*, const std::vector<TavrixUserPreset>& list,
                                           std::function<void(std::optional<UserPresetPickerResult>)> done) {
            listed = list;
            presetAnswer = std::move(done);
        };
        services.namModelPicker = [this](QWidget*, TavrixNamModelId, const std::optional<QString>& ticked,
                                         const std::vector<LibraryNamEntry>& nams,
                                         std::function<void(std::optional<NamModelPick>)> done) {
            pickerTicked = ticked;
            pickerNams = nams;
            namAnswer = std::move(done);
        };
        // Captures a copy of services, so the pickers have to be set before this line; a later
        // change to the local variable would not reach the page.
        container->overrideWith(liveSetupServicesProvider,
                                [services](ProviderRef&) { return std::make_shared<const LiveSetupServices>(services); });
        importer.resize(400, 300);
        importer.show();
    }
    void TearDown() override {
        // The Live page refers to the container and goes before it. settle() sits between them
        // because it needs the container to wait for the source and the cabinet loads.
        live.reset();
        settle();
        container.reset();
        EXPECT_TRUE(vault->waitForIdle());
        store->flush();
        restoreCards();
        TavrixPresetValues::resetSharedState();
        recorder.setNamUserModelFailed(true);
        recorder.reset();
    }
    static void restoreCards() {
        const auto originals = originalFactoryPresetsCopy();
        for (size_t i = 0; i < tavrixFactoryPresets().size(); ++i) tavrixFactoryPresets()[i]->copyValuesFrom(originals[i]);
    }
    void settle() {
        // Waits for the background work first and spins the loop last, so that results posted by
        // that work are delivered before it returns.
        if (container) container->read(toneLibraryIrSourceProvider)->waitForIdle();
        if (container) TavrixCabinetIrManager::waitForIdle(*container);
        spinEventLoop();
    }
    // The Live page, started (catalogue warmed up, engine prepared) over the library as it is now.
    void startLive() {
        live = std::make_unique<LiveDeckScreen>(*container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        settle();
        ASSERT_TRUE(live->startUpFinished());
    }
    // Perfil → MEUS TIMBRES → "Importar som (.tavrix)" → "Importar".
    void importPack() {
        const QString path = dir.path() + QStringLiteral("/som_da_ana.tavrix");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(tavrixPackEncode(rigPackContent()));
        file.close();
        ASSERT_TRUE(tavrixImportPackFlow(*container, &importer, path)) << (snacks.empty() ? "" : snacks.back().toStdString());
    }
    void undoImport() {
        const auto records = container->read(tavrixPackArchiveProvider)->records();
        ASSERT_EQ(records.size(), 1u);
        ASSERT_TRUE(_undo(*container, records.front()));
    }
    // An operation of the tone library page's controller, the page open over the library.
    void onLibraryPage(const std::function<void(ToneLibraryController&, ToneLibraryController::RunDone)>& action) {
        ToneLibraryScreenSeams seams;
        seams.openLibrary = [this](ToneReply<std::shared_ptr<ToneLibrary>> done) {
            ToneLibrary::open(root, rigPackCollaborators(), std::move(done));
        };
        seams.reveal = [](const QString&) {};
        seams.probeAvailable = true;
        ToneLibraryScreen page(*container, toneLibraryRig, seams);
        rigPackWaitUntil([&] { return !page.controller()->opening(); });
        ASSERT_NE(page.controller()->library(), nullptr) << page.controller()->openError().value_or(QString()).toStdString();
        // The outer optional says whether an answer came, the inner one holds its error. An answer
        // without error gives nullopt and passes; with no answer value_or puts a text in its
        // place, so the comparison fails.
        std::optional<std::optional<QString>> answer;
        action(*page.controller(), [&](std::optional<QString> error) { answer = error; });
        rigPackWaitUntil([&] { return answer.has_value(); });
        EXPECT_EQ(answer.value_or(QStringLiteral("sem resposta")), std::nullopt);
        bool closed = false;
        page.controller()->close([&] { closed = true; });
        rigPackWaitUntil([&] { return closed; });
    }
    LiveSetupScreen* openSetup() {
        live->openLiveSetup();
        spinEventLoop();
        return rigPackShownPage<LiveSetupScreen>();
    }
    // EDIT → MY PRESETS → the pack's preset (the entry as the import saved it).
    void loadPackPreset(LiveSetupScreen& setup) {
        setup.openMyPresetsPicker();
        ASSERT_TRUE(presetAnswer);
        // Looked up by name on the first load and kept. After an undo the tests still load the
        // entry as it was first saved, whether or not MY PRESETS lists it.
        if (!packPreset) {
            for (const auto& p : listed) {
                if (p.name == QStringLiteral("Lead da Ana")) packPreset = p;
            }
        }
        ASSERT_TRUE(packPreset.has_value());
        // Cleared after the sheet is open and before the pick, so the calls checked later are
        // those of loading the preset. This is also the point where a changed refuseModels reaches
        // the engine.
        clearCalls();
        presetAnswer(UserPresetPickerResult{*packPreset, false});
        settle();
    }
    // Forgets the calls so far; the engine takes every model it is handed unless `refuseModels`.
    void clearCalls() {
        recorder.reset();
        recorder.setNamUserModelFailed(refuseModels);
    }
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : recorder.calls()) {
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }
    // Named by hash, not by display name, so the path stays the same after a rename.
    QString storedModel() const { return root + QStringLiteral("/originais/") + QString::fromStdString(rigPackSha(kRigPackModel)) + QStringLiteral(".nam"); }
    QString convertedCabinet() const {
        return root + QStringLiteral("/convertidos/") + QString::fromStdString(rigPackSha(rigPackCabinetBytes())) + QStringLiteral(".wav");
    }
    static QString shown(const QWidget& page, const char* name) {
        const auto* label = page.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<none>");
    }

    QTemporaryDir dir;
    QString root;
    std::shared_ptr<PreferenceStore> store;
    std::shared_ptr<TavrixPresetVault> vault;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<LiveDeckScreen> live;
    QWidget importer;
    std::vector<QString> snacks;
    std::vector<TavrixUserPreset> listed;
    std::optional<TavrixUserPreset> packPreset;
    bool refuseModels = false;
    std::function<void(std::optional<UserPresetPickerResult>)> presetAnswer;
    std::optional<QString> pickerTicked;
    std::vector<LibraryNamEntry> pickerNams;
    std::function<void(std::optional<NamModelPick>)> namAnswer;
};

// Each row changes the library or the engine's answer, opens a new setup page and loads the same
// preset. The rows build on one another: the rename needs the imported model, the undo needs the
// import's record, and the removal needs the second import, so their order matters.
TEST_F(LiveSetupLibraryChangesTest, ThePacksPresetPlaysWhatTheLibraryHoldsAfterEachChange) {
    startLive();
    const QString modelId = rigPackLibraryId(kRigPackModel);
    const std::string modelItem = rigPackSha(kRigPackModel);
    const std::string unavailable = "TAVRIX 57 CLEAN (NAM da biblioteca indisponível)";
    const struct {
        const char* change;
        std::function<void()> make;
        bool modelPlays;  // the library file is handed to the engine
        std::string ampShown;
        std::optional<QString> cabinetLoaded;  // the file the engine is handed; none when it holds it already
        std::string cabinetShown;
    } steps[] = {
        {"pack import", [&] { importPack(); }, true, "Amp da Ana", convertedCabinet(), "Gabinete da Ana"},
        {"nothing, the engine refusing the model", [&] { refuseModels = true; }, true, "Amp da Ana", std::nullopt,
         "Gabinete da Ana"},
        {"rename", [&] {
             onLibraryPage([&](ToneLibraryController& c, ToneLibraryController::RunDone done) {
                 c.rename(modelItem, "Amp Renomeado", std::move(done));
             });
         },
         true, "Amp Renomeado", std::nullopt, "Gabinete da Ana"},
        // The engine keeps the cabinet it read; the model it is handed no more.
        {"undo", [&] { undoImport(); }, false, unavailable, std::nullopt, "Gabinete da Ana"},
        {"pack import again", [&] { importPack(); }, true, "Amp da Ana", std::nullopt, "Gabinete da Ana"},
        {"removal", [&] {
             onLibraryPage([&](ToneLibraryController& c, ToneLibraryController::RunDone done) {
                 c.remove(modelItem, std::move(done));
             });
         },
         false, unavailable, std::nullopt, "Gabinete da Ana"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        // Set back before make() runs, so the refusal lasts for the one row that asks for it;
        // after make() it would wipe that row's setting.
        refuseModels = false;
        step.make();
        LiveSetupScreen* setup = openSetup();
        ASSERT_NE(setup, nullptr);
        loadPackPreset(*setup);
        // The preset keeps its model id even when the library no longer has the model. After the
        // undo the id is the same, while the card shows the factory amp's name with the
        // unavailable note.
        EXPECT_EQ(setup->values().namUserId, std::optional<QString>(modelId));
        if (step.modelPlays) {
            // ElementsAre with one matcher asks for exactly one call, so loading the model twice
            // fails as well as not loading it.
            EXPECT_THAT(callsStartingWith("select_nam_file"),
                        ::testing::ElementsAre(::testing::HasSubstr((storedModel() + QStringLiteral(" 0")).toStdString())));
            // Said when the engine did not take it (the AMP card names the model either way).
            EXPECT_EQ(setup->messageText(),
                      refuseModels ? QStringLiteral("Este NAM não carregou no motor. O amp de fábrica do preset continua tocando.")
                                   : QStringLiteral("Preset \"Lead da Ana\" carregado"));
        } else {
            EXPECT_THAT(callsStartingWith("select_nam_file"), ::testing::IsEmpty());
        }
        EXPECT_EQ(setup->ampDisplayName().toStdString(), step.ampShown);
        EXPECT_EQ(shown(*setup, "setupAmpSelectorName").toStdString(), step.ampShown);
        const auto loads = callsStartingWith("load_cabinet_ir_utf8");
        if (!step.cabinetLoaded) {
            EXPECT_THAT(loads, ::testing::IsEmpty());
        } else {
            EXPECT_THAT(loads, ::testing::ElementsAre(::testing::HasSubstr(step.cabinetLoaded->toStdString())));
        }
        EXPECT_EQ(setup->selectedIrName().toStdString(), step.cabinetShown);

        // Compares the whole text, so "pack import again" does not take a second picture.
        if (std::string(step.change) == "pack import") {
            // As the player sees it: the AMP card names the library model.
            if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
            setup->toggleOpen(TavrixNodeId::amplifier);
            setup->toggleOpen(TavrixNodeId::cabinet);
            setup->window()->resize(1440, 900);
            setup->window()->show();
            spinEventLoop();
            auto* scroll = setup->findChild<QScrollArea*>(QStringLiteral("setupScroll"));
            ASSERT_NE(scroll, nullptr);
            // Puts the top of the amplifier card 40 pixels below the top of the view: a card at y
            // 600 scrolls to 560. A card nearer the top than that gives a negative value, which
            // the scroll bar raises to its minimum. The loop was spun first so that the opened
            // cards are laid out.
            scroll->verticalScrollBar()->setValue(
                setup->card(TavrixNodeId::amplifier)->mapTo(scroll->widget(), QPoint(0, 0)).y() - 40);
            spinEventLoop();
            const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
            QDir().mkpath(folder);
            const QString shot = folder + QStringLiteral("/live_setup_pack_preset.png");
            ASSERT_TRUE(setup->grab().save(shot));
            std::printf("screenshot: %s\n", qPrintable(shot));
        }
        // The page leaves and its work is drained before the next row, whose search for a shown
        // setup page must not find this one.
        setup->leave();
        settle();
    }
}

// Picking the model that is already ticked has two outcomes, depending on what the engine holds
// rather than on the tick. The preset names the model from the start, but the first play found no
// file for it, so the first tap loads it and the second sends nothing.
TEST_F(LiveSetupLibraryChangesTest, TheTickedModelLoadsWhenTheEngineDoesNotHoldIt) {
    startLive();
    // A card on the player's model, played before the library held it: the factory amp plays.
    const QString modelId = rigPackLibraryId(kRigPackModel);
    // Another card than the current one, wrapping at eight: 0 gives 1 and 7 gives 0.
    const int card = (live->currentIndex() + 1) % 8;
    tavrixFactoryPresets().at(static_cast<size_t>(card))->namUserId = modelId;
    QTest::mouseClick(live->cardAt(card), Qt::LeftButton);
    settle();
    ASSERT_EQ(live->currentIndex(), card);
    EXPECT_THAT(callsStartingWith("select_nam_file"), ::testing::IsEmpty());
    importPack();

    LiveSetupScreen* setup = openSetup();
    ASSERT_NE(setup, nullptr);
    const struct {
        const char* when;
        bool loads;
    } taps[] = {{"the engine plays the factory amp", true}, {"the engine holds it", false}};
    for (const auto& tap : taps) {
        SCOPED_TRACE(tap.when);
        setup->openNamModelPicker();
        settle();
        ASSERT_TRUE(namAnswer);
        EXPECT_EQ(pickerTicked, std::optional<QString>(modelId));
        ASSERT_EQ(pickerNams.size(), 1u);
        EXPECT_EQ(pickerNams[0].id, modelId);
        clearCalls();
        namAnswer(NamModelPick(modelId));
        settle();
        if (tap.loads) {
            EXPECT_THAT(callsStartingWith("select_nam_file"),
                        ::testing::ElementsAre(::testing::HasSubstr(storedModel().toStdString())));
            EXPECT_EQ(setup->messageText(), QStringLiteral("Amplificador da biblioteca carregado."));
        } else {
            // Looks at the whole log, not just the model calls: a pick of the held model sends the
            // engine nothing.
            EXPECT_THAT(recorder.calls(), ::testing::IsEmpty());
        }
        EXPECT_EQ(setup->ampDisplayName(), QStringLiteral("Amp da Ana"));
    }
    setup->leave();
    settle();
}

TEST_F(LiveSetupLibraryChangesTest, ASavedCabinetThatFailedAtStartIsNotShownAsPlaying) {
    // The pack's cabinet was the saved choice, then its import was undone: at start the default plays.
    const QString saved = rigPackLibraryId(rigPackCabinetBytes());
    // Saved before startLive, because the choice is read at start. The library does not hold that
    // id yet, so the start falls back to another cabinet.
    store->setString(TavrixCabinetIrManager::kSelectedKey, saved);
    startLive();
    const auto playing = container->read(tavrixCabinetIrLoadsProvider)->loadedId();
    ASSERT_TRUE(playing.has_value());
    EXPECT_NE(*playing, saved);
    importPack();

    LiveSetupScreen* setup = openSetup();
    ASSERT_NE(setup, nullptr);
    // The import has made the saved cabinet available, yet the page goes on naming the one that
    // plays until something loads the other.
    EXPECT_EQ(setup->cabinetIrId(), *playing);
    EXPECT_EQ(shown(*setup, "setupCabinetSelectorName"), tavrixCabinetIrFind(*playing).name);
    loadPackPreset(*setup);
    // One load, since the engine holds the default cabinet and not the pack's; after it the shown
    // and the saved choice agree.
    EXPECT_THAT(callsStartingWith("load_cabinet_ir_utf8"),
                ::testing::ElementsAre(::testing::HasSubstr(convertedCabinet().toStdString())));
    EXPECT_EQ(setup->cabinetIrId(), saved);
    EXPECT_EQ(shown(*setup, "setupCabinetSelectorName"), QStringLiteral("Gabinete da Ana"));
    setup->leave();
    settle();
}

}  // namespace
}  // namespace tavrix
