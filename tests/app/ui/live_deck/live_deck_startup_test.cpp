// The Live page's engine start-up against the recording engine: the order of every call and log
// line, the prepared path, failures at each step, and the page's lifecycle around its hooks.
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "core/logging/tavrix_console_log.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/infrastructure/tone_library_store.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <stdexcept>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using testing::spinEventLoop;

// Names of the first bank's cards in card order, so the index is the card position: position 3 is
// "Clean Strat" and position 5 is "Lead Moderno", which the tapping test counts on.
const char* const kBank1[] = {"Lead Melodico", "Gospel Lead", "Solo Anos 80", "Clean Strat",
                              "Rock Gospel",   "Lead Moderno", "Worship Delay", "Worship Ambient"};

// What the engine says of its interface while audio runs (nothing while it is stopped).
constexpr const char* kLiveStartupRunningSheet = "Alto-falantes\t2\tMicrofone\t1\tCOMPARTILHADO\t48000\t480\t10.0";

// Fixture that runs real pages against a recording engine. Engine calls collect in `recorder`;
// console lines and service hooks go to `timeline` with the number of calls made before them.
// merged() weaves the two into one ordered list, and startUpSteps() shortens that list to named
// steps. A test arranges `services`, the store or the recorder first, then opens a page, since the
// start-up begins in the page's constructor.
class LiveDeckStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        // The preset values and the factory presets are global and can be changed by a page, so
        // both go back to their original state before a test reads or compares them.
        TavrixPresetValues::resetSharedState();
        for (size_t i = 0; i < tavrixFactoryPresets().size(); ++i) {
            tavrixFactoryPresets()[i]->copyValuesFrom(originalFactoryPresetsCopy()[i]);
        }
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        setTavrixConsoleSink([this](const QString& line) {
            // Build lines are counted apart and kept out of the timeline; otherwise the expected
            // step lists would depend on how often the page rebuilds.
            if (line.startsWith(QStringLiteral("TAVRIX DEBUG: LiveDeckScreen.build"))) {
                ++builds;
                return;
            }
            // The key is the number of engine calls made so far: a line logged after three calls
            // gets 3 and is later placed between the third and the fourth call.
            timeline.push_back({recorder.calls().size(), line.toStdString()});
        });
        services = LiveDeckServices{};
        services.startMidi = [this] { mark("seam midi"); };
        services.seedChain = [this](std::shared_ptr<TavrixEngineBridge>) { mark("seam seed"); };
        services.stageDesk = [this](std::shared_ptr<TavrixEngineBridge>) { mark("seam stageDesk"); };
        services.applySongBoard = [this](const TavrixSongBoard& b) { mark("seam songBoard " + b.id.toStdString()); };
        // Throws before the named step does its work, so the step makes no engine call. `failAt`
        // is read through `this` at that moment, which lets a test set it after SetUp().
        services.beforeStep = [this](const QString& step) {
            if (step == failAt) throw std::runtime_error("falha de teste");
        };
        services.cabinet.preferences = store;
        services.cabinet.appSupport = [this] { return dir.path() + QStringLiteral("/support"); };
        useLibrary(library);
    }
    // Order matters here. Pages go first because they were built on the container, then background
    // cabinet work is waited for and its queued results are delivered. The subscription is
    // released before the container it came from. The console sink is removed after both, since
    // its lambda writes into this fixture and lines may still arrive while they are torn down.
    void TearDown() override {
        pages.clear();
        // the start-up loads cabinets once the catalogue has warmed up
        if (container) container->read(toneLibraryIrSourceProvider)->waitForIdle();
        if (container) TavrixCabinetIrManager::waitForIdle(*container);
        spinEventLoop();
        watch.reset();
        container.reset();
        spinEventLoop();
        setTavrixConsoleSink({});
        store->flush();
        TavrixPresetValues::resetSharedState();
    }
    // A new container for the pages opened next, with the fixture's services as they are then.
    void useLibrary(TavrixEngineLibrary& lib) {
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        // `services` is copied when the provider is first read, not when the override is set. A
        // test may therefore still change it after useLibrary(), as long as no page has been
        // opened on this container.
        container->overrideWith(liveDeckServicesProvider,
                                [this](ProviderRef&) { return std::make_shared<const LiveDeckServices>(services); });
        provideTavrixAppRouter(*container);
        // The library is captured by reference, so it has to outlive the container, including any
        // bridge the container still holds.
        container->overrideWith(tavrixEngineBridgeProvider,
                                [&lib](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, lib); });
    }
    void mark(const std::string& what) { timeline.push_back({recorder.calls().size(), what}); }

    // Builds a page and waits until its start-up has ended or stopped. `pages` keeps ownership, so
    // the returned pointer dangles once that entry is erased. Tests that need to look at a page in
    // the middle of its start-up construct it directly instead.
    LiveDeckScreen* open(std::shared_ptr<const TavrixSongBoard> board = nullptr) {
        pages.push_back(std::make_unique<LiveDeckScreen>(*container, std::move(board), std::nullopt, std::nullopt,
                                                         std::nullopt));
        settle();
        return pages.back().get();
    }
    void settle() {
        container->read(toneLibraryIrSourceProvider)->waitForIdle();  // the start-up loads cabinets once the catalogue has warmed up
        // Waited for second, because cabinet loads are started once the catalogue is ready; the
        // other way round, this wait could return before there is anything to wait for. The event
        // loop then delivers what the finished work has queued.
        TavrixCabinetIrManager::waitForIdle(*container);
        spinEventLoop();
    }

    // Engine calls (handle id and " ok" dropped) with the log lines and seams at their places.
    std::vector<std::string> merged() const {
        std::vector<std::string> calls;
        for (std::string call : recorder.calls()) {
            const auto first = call.find(' ');
            // Cuts the second word, the handle id: "enqueue 1 11 0 0 ok" becomes "enqueue 11 0 0
            // ok" here and "enqueue 11 0 0" after the suffix is dropped below. With no further
            // words the cut runs to the end of the text. A log_note entry keeps its second word.
            if (first != std::string::npos && call.rfind("log_note", 0) != 0) {
                const auto second = call.find(' ', first + 1);
                call.erase(first, second == std::string::npos ? std::string::npos : second - first);
            }
            if (call.size() > 3 && call.compare(call.size() - 3, 3, " ok") == 0) call.resize(call.size() - 3);
            calls.push_back(call);
        }
        std::vector<std::string> out;
        size_t next = 0;
        // Runs one round past the last call to write the lines logged after it. The counts in
        // `timeline` must not go down: an entry with a count below `i` is not written and holds
        // back all entries behind it. A test that resets the recorder after lines were logged
        // therefore has to clear the timeline too.
        for (size_t i = 0; i <= calls.size(); ++i) {
            while (next < timeline.size() && timeline[next].first == i) out.push_back(timeline[next++].second);
            if (i < calls.size()) out.push_back(calls[i]);
        }
        return out;
    }
    static bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
    // One step per group of calls, consecutive repeats collapsed; stops at the first card
    // application (its morph reset).
    std::vector<std::string> startUpSteps() const {
        std::vector<std::string> out;
        for (const auto& e : merged()) {
            // This call opens the sending of a card, so everything from the first bank load
            // onwards stays out of the step list.
            if (e == "enqueue 11 0 0") break;
            // An entry that matches no branch stays as it is, which is how console lines, seams
            // and "stage_info" appear in the expected lists.
            std::string step = e;
            if (starts(e, "create")) step = "create";
            else if (starts(e, "select_nam_model")) step = "amp model " + e.substr(17);
            else if (starts(e, "prepare")) step = e;
            else if (starts(e, "enqueue 10 2 ")) step = "trim";
            else if (starts(e, "enqueue 10 ")) step = "guitar";
            else if (starts(e, "audio_backend") || starts(e, "preferred_") || starts(e, "input_channel") ||
                     starts(e, "log_note escolha")) step = "devices";
            else if (starts(e, "load_cabinet_ir_utf8")) step = "cabinet " + e.substr(e.rfind('/') + 1);
            else if (starts(e, "usb_ids")) step = "usb ids";
            else if (starts(e, "start_audio")) step = "start audio";
            else if (starts(e, "enqueue 12 ") || starts(e, "rack80_mute") || starts(e, "node_state 10 ")) step = "dero 80";
            else if (starts(e, "enqueue 13 ") || starts(e, "node_state 11 ")) step = "wah";
            else if (starts(e, "enqueue 14 ") || starts(e, "node_state 12 ")) step = "phaser";
            else if (starts(e, "log_note") || starts(e, "free_string")) continue;
            // Joins neighbours only. A step that comes back after another one is listed twice, so
            // calls made out of order still show in the result. Entries skipped by `continue` do
            // not break up a run.
            if (out.empty() || out.back() != step) out.push_back(step);
        }
        return out;
    }
    size_t count(const std::string& entry) const {
        const auto all = merged();
        return static_cast<size_t>(std::count(all.begin(), all.end(), entry));
    }
    static std::vector<std::string> names(const LiveDeckScreen& page) {
        std::vector<std::string> out;
        for (const auto& c : page.cards()) out.push_back(c.name.toStdString());
        return out;
    }
    static std::vector<std::string> bank1() { return {std::begin(kBank1), std::end(kBank1)}; }
    static std::vector<std::string> initialNames() {
        std::vector<std::string> out;
        for (const auto& c : LiveDeckScreen::initialCardStyles()) out.push_back(c.name.toStdString());
        return out;
    }
    // The console line written when a preset is applied; counting it tells how many times that
    // card was sent to the engine.
    static std::string dsp(const char* name) {
        return std::string("TAVRIX DSP: ") + name + " aplicado ao Core DSP (via TavrixPresetValues)";
    }

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    // The recorder and `library` open the same engine file, so the calls a page makes through the
    // bridge are the ones read back here.
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    LiveDeckServices services;
    std::unique_ptr<ProviderContainer> container;
    // Holds the bridge provider for tests that need the engine to stay alive while no page is
    // open, or to be prepared before the page exists.
    ProviderSubscription watch;
    std::vector<std::unique_ptr<LiveDeckScreen>> pages;
    // Pairs of engine call count and text, in the order they were logged; merged() depends on that
    // order.
    std::vector<std::pair<size_t, std::string>> timeline;
    int builds = 0;
    QString failAt;
};

TEST_F(LiveDeckStartupTest, UnpreparedEngineStartsInOrderAndLoadsTheFirstBank) {
    // Stored in the field order of TavrixGuitarSettings, with the flag last. The engine gets the
    // same values in another order, checked below: the flag as 1 first, then 4, 7.5 and 10, and
    // the leading 5 at the end.
    store->setStringList(QStringLiteral("tavrix_guitar_v1"), {"5", "4", "7.5", "10.0", "true"});
    store->setDouble(QStringLiteral("tavrix_input_trim_db_v1"), -6);
    // Put there so that its removal by the start can be seen at the end of the test.
    store->setString(QStringLiteral("tavrix_morph_v1"), QStringLiteral("{}"));
    LiveDeckScreen* page = open();
    ASSERT_TRUE(page->startUpFinished());

    // The amp model is chosen before prepare(), and it is already that of card 0, although the
    // card itself is sent after the start-up steps.
    const std::string card0Model = std::to_string(static_cast<int>(originalFactoryPresetsCopy()[0].namModel));
    EXPECT_THAT(startUpSteps(),
                ElementsAre("TAVRIX DEBUG: LiveDeckScreen.initState executado", "seam midi", "create",
                            "TAVRIX FFI: EngineBridge criado: TavrixEngineBridge", "amp model " + card0Model,
                            "prepare 48000.0 256 2", "trim", "guitar", "devices", "cabinet default_cabinet.wav",
                            "TAVRIX CAB: IR persistida carregada (loaded=true)", "seam seed", "usb ids", "start audio",
                            "TAVRIX OBOE: startAudio = true", "dero 80", "wah", "phaser", "seam stageDesk"));
    const auto all = merged();
    EXPECT_NE(std::find(all.begin(), all.end(), "enqueue 10 2 -6"), all.end());
    const auto guitar = std::find(all.begin(), all.end(), "enqueue 10 8 1");
    ASSERT_NE(guitar, all.end());
    EXPECT_THAT(std::vector<std::string>(guitar, guitar + 5),
                ElementsAre("enqueue 10 8 1", "enqueue 10 4 4", "enqueue 10 5 7.5", "enqueue 10 6 10", "enqueue 10 3 5"));
    EXPECT_EQ(page->guitar(), (TavrixGuitarSettings{5, 4, 7.5, 10.0, true}));
    EXPECT_EQ(TavrixPresetValues::currentGuitarPiezoFx, true);

    // Then BANK 1, once, with card 0 sent and its cabinet after it.
    EXPECT_EQ(count("enqueue 11 0 0"), 1u);
    EXPECT_EQ(count(dsp("Lead Melodico")), 1u);
    EXPECT_EQ(count("prepare 48000.0 256 2"), 1u);
    EXPECT_EQ(names(*page), bank1());
    EXPECT_EQ(page->currentBank().name, QStringLiteral("BANK 1 TAVRIX"));
    EXPECT_EQ(page->currentIndex(), 0);
    EXPECT_FALSE(store->containsKey(QStringLiteral("tavrix_morph_v1")));
    EXPECT_TRUE(TavrixPresetValues::lastApplied.has_value());
    EXPECT_EQ(all.back().rfind("load_cabinet_ir_utf8 ", 0), 0u);
    // A lower bound, because the exact number of rebuilds is not part of what is checked.
    EXPECT_GE(builds, 2);
    EXPECT_EQ(page->cardAt(0)->name(), QStringLiteral("Lead Melodico"));
    EXPECT_TRUE(page->audioRunning());
    EXPECT_EQ(page->livePill()->accessibleName(), QStringLiteral("LIVE"));
}

TEST_F(LiveDeckStartupTest, PreparedEngineSkipsPrepareAndStartButLoadsTheBank) {
    // Without this subscription nothing but the page would hold the bridge. The engine is prepared
    // under it first, and the recorder is then reset so that the list below starts with the page's
    // own calls.
    watch = container->watch(tavrixEngineBridgeProvider);
    container->read(tavrixEngineBridgeProvider)->prepare();
    recorder.reset();
    recorder.setText(testing::kTextStageInfo, kLiveStartupRunningSheet);
    LiveDeckScreen* page = open();
    ASSERT_TRUE(page->startUpFinished());
    EXPECT_THAT(startUpSteps(),
                ElementsAre("TAVRIX DEBUG: LiveDeckScreen.initState executado", "seam midi",
                            "TAVRIX FFI: EngineBridge criado: TavrixEngineBridge", "stage_info",
                            "TAVRIX FFI: engine ja preparado \u2014 pulando prepare()/startAudio() (reconexao de UI)"));
    EXPECT_EQ(recorder.callsStartingWith("prepare").size(), 0u);
    EXPECT_EQ(recorder.callsStartingWith("start_audio").size(), 0u);
    EXPECT_EQ(count(dsp("Lead Melodico")), 1u);
    EXPECT_EQ(names(*page), bank1());
    EXPECT_TRUE(page->audioRunning());
    EXPECT_EQ(page->livePill()->accessibleName(), QStringLiteral("LIVE"));
}

// Back on Live after another page stopped the audio (the Studio's PAUSE): the page starts it again
// as at the first start, without preparing; the pill says LIVE only when the audio did start.
TEST_F(LiveDeckStartupTest, PreparedEngineWithStoppedAudioStartsItAgain) {
    const struct {
        const char* name;
        bool starts;
        const char* pill;
    } cases[] = {
        {"audio starts", true, "LIVE"},
        {"audio does not start", false, "ÁUDIO PARADO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pages.clear();
        settle();
        // Both cases run on one container. The held subscription keeps the prepared bridge between
        // them, so the second page also finds an engine that needs no preparing.
        watch = container->watch(tavrixEngineBridgeProvider);
        container->read(tavrixEngineBridgeProvider)->prepare();
        // No stage text is set in this test. The engine thus reports nothing about its interface,
        // which the page takes as stopped audio, unlike the test above that supplies the running
        // sheet.
        recorder.reset();
        recorder.setStartAudioResult(c.starts);
        timeline.clear();
        LiveDeckScreen* page = open();
        ASSERT_TRUE(page->startUpFinished());
        std::vector<std::string> expected{
            "TAVRIX DEBUG: LiveDeckScreen.initState executado", "seam midi",
            "TAVRIX FFI: EngineBridge criado: TavrixEngineBridge", "stage_info",
            "TAVRIX FFI: engine ja preparado com o audio parado \u2014 pulando prepare(), chamando startAudio()",
            "usb ids", "start audio", std::string("TAVRIX OBOE: startAudio = ") + (c.starts ? "true" : "false"),
            "dero 80", "wah", "phaser"};
        // The stage desk step depends on running audio; the effects before it are sent in both
        // cases.
        if (c.starts) expected.push_back("seam stageDesk");
        EXPECT_EQ(startUpSteps(), expected);
        EXPECT_EQ(recorder.callsStartingWith("prepare").size(), 0u);
        EXPECT_EQ(recorder.callsStartingWith("start_audio").size(), 1u);
        EXPECT_EQ(names(*page), bank1());
        EXPECT_EQ(page->audioRunning(), c.starts);
        EXPECT_EQ(page->livePill()->accessibleName(), QString::fromUtf8(c.pill));
        EXPECT_EQ(page->livePill()->text().contains(QStringLiteral("LIVE")), c.starts);
    }
}

TEST_F(LiveDeckStartupTest, AFailedStepEndsTheStartUpThere) {
    // Declared outside the loop because a container refers to it. Each round ends by dropping its
    // container, so none is left pointing here when the test body returns.
    TavrixEngineLibrary missing{dir.path() + QStringLiteral("/no_such_engine.so")};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* failedStep;
        const char* lastStep;  // the last start-up step that ran
    };
    // The last two fields frame the failure. With "guitar" failing, the hook throws before any
    // guitar call, so "trim" is the last step that ran. A missing library and a null handle both
    // stop at "bridge", but the second has recorded its "create" call first.
    const Case cases[] = {
        {"no engine library", [&] { useLibrary(missing); }, "bridge", "seam midi"},
        {"null engine handle", [&] { recorder.setCreateNull(true); }, "bridge", "create"},
        {"throwing trim", [&] { failAt = QStringLiteral("inputTrim"); }, "inputTrim", "prepare 48000.0 256 2"},
        {"throwing guitar", [&] { failAt = QStringLiteral("guitar"); }, "guitar", "trim"},
        {"throwing devices", [&] { failAt = QStringLiteral("audioDevices"); }, "audioDevices", "guitar"},
        {"unusable app folder", [&] { services.cabinet.appSupport = [] { return QString(); }; }, "extractAll", "devices"},
        {"throwing audio start", [&] { failAt = QStringLiteral("startAudio"); }, "startAudio", "usb ids"},
        {"throwing wah", [&] { failAt = QStringLiteral("wah"); }, "wah", "dero 80"},
    };
    const auto saved = services;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.reset();
        timeline.clear();
        failAt.clear();
        services = saved;
        useLibrary(library);
        // Runs after the defaults are restored, since it may replace the container or change
        // `services`, and before open(), which reads them.
        c.arrange();
        LiveDeckScreen* page = open();
        EXPECT_FALSE(page->startUpFinished());
        const auto steps = startUpSteps();
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps.back().rfind(std::string("TAVRIX DEBUG: inicio do motor parou em ") + c.failedStep + ": ", 0), 0u)
            << steps.back();
        // The last entry is the console line that names the failed step, so the one before it is
        // the last work done.
        EXPECT_EQ(steps[steps.size() - 2], c.lastStep);
        EXPECT_EQ(count("enqueue 11 0 0"), 0u);  // no card sent
        // The bank load is not reached, so the page still shows the cards it was built with.
        EXPECT_EQ(names(*page), initialNames());
        pages.clear();
        settle();
        // Leaves the fixture without a container after the last round, which is why TearDown()
        // tests the pointer before waiting on it.
        container.reset();
        spinEventLoop();
    }
}

TEST_F(LiveDeckStartupTest, AudioThatDoesNotStartStillGetsItsEffectsButNoStageDesk) {
    recorder.setStartAudioResult(false);
    LiveDeckScreen* page = open();
    // An audio start that answers false is a result, not a failed step: the start-up goes on to
    // its end and the bank is loaded. A start that throws stops everything, as the "startAudio"
    // case above shows.
    ASSERT_TRUE(page->startUpFinished());
    const auto steps = startUpSteps();
    const std::vector<std::string> tail(steps.end() - 5, steps.end());
    EXPECT_THAT(tail, ElementsAre("start audio", "TAVRIX OBOE: startAudio = false", "dero 80", "wah", "phaser"));
    EXPECT_EQ(count("seam stageDesk"), 0u);
    EXPECT_EQ(names(*page), bank1());
    EXPECT_FALSE(page->audioRunning());
    EXPECT_EQ(page->livePill()->accessibleName(), QString::fromUtf8("ÁUDIO PARADO"));
}

TEST_F(LiveDeckStartupTest, APendingSongBoardFollowsTheBank) {
    auto board = std::make_shared<TavrixSongBoard>(TavrixSongBoard{QStringLiteral("42"), QStringLiteral("Musica"), {}});
    open(board);
    const auto all = merged();
    const auto bank = std::find(all.begin(), all.end(), dsp("Lead Melodico"));
    const auto song = std::find(all.begin(), all.end(), "seam songBoard 42");
    ASSERT_NE(bank, all.end());
    ASSERT_NE(song, all.end());
    // Both iterators point into the same list, so comparing them compares positions: the first
    // bank's card is sent before the board is applied over it.
    EXPECT_LT(bank, song);
}

TEST_F(LiveDeckStartupTest, ClosingThePageDuringStartUpLoadsNoBankAndLeavesNoHook) {
    // Built without open(), whose settle() would let the start-up finish. On an engine that is not
    // yet prepared the constructor returns with the start-up still waiting.
    pages.push_back(std::make_unique<LiveDeckScreen>(*container, nullptr, std::nullopt, std::nullopt, std::nullopt));
    // The page is waiting for the cabinet files: close it there.
    EXPECT_FALSE(pages.back()->startUpFinished());
    EXPECT_TRUE(static_cast<bool>(TavrixPresetValues::onGuitarApplied));
    pages.clear();
    // Lets the cabinet work that was under way finish after the page is gone, so a late
    // continuation that still sent a card would be caught by the count below.
    settle();
    EXPECT_EQ(count("enqueue 11 0 0"), 0u);
    EXPECT_FALSE(static_cast<bool>(TavrixPresetValues::onGuitarApplied));
    EXPECT_FALSE(static_cast<bool>(TavrixPresetValues::onRack80Applied));
    EXPECT_FALSE(static_cast<bool>(TavrixPresetValues::onWahApplied));
    EXPECT_FALSE(static_cast<bool>(TavrixPresetValues::onPhaserApplied));
}

TEST_F(LiveDeckStartupTest, TwoPagesInTurnKeepTheSecondPagesHooks) {
    LiveDeckScreen* first = open();
    LiveDeckScreen* second = open();
    EXPECT_TRUE(TavrixPresetValues::onGuitarApplied.isOwnedBy(second));
    // The wah and phaser hooks belong to the page's child widgets rather than to the page, so
    // ownership is checked against those.
    EXPECT_TRUE(TavrixPresetValues::onWahApplied.isOwnedBy(second->wahExp()));
    pages.erase(pages.begin());  // the first goes after the second was built
    (void)first;
    // Destroying a page may clear just the hooks it still owns. The second page has taken them
    // over, so the first one's end must leave them in place.
    EXPECT_TRUE(TavrixPresetValues::onGuitarApplied.isOwnedBy(second));
    EXPECT_TRUE(static_cast<bool>(TavrixPresetValues::onRack80Applied));
    EXPECT_TRUE(TavrixPresetValues::onWahApplied.isOwnedBy(second->wahExp()));
    EXPECT_TRUE(TavrixPresetValues::onPhaserApplied.isOwnedBy(second->phaser()));
    // A preset's guitar now reaches the second page.
    TavrixPresetValues::onGuitarApplied(2, 1, 5.0, 4.0);
    // The hook's four arguments fill the first four fields in order, and the flag reads false. The
    // page also saves them at once as text, so 5.0 is stored as "5.0".
    EXPECT_EQ(second->guitar(), (TavrixGuitarSettings{2, 1, 5.0, 4.0, false}));
    EXPECT_EQ(store->getStringList(QStringLiteral("tavrix_guitar_v1")), (QStringList{"2", "1", "5.0", "4.0", "false"}));
}

TEST_F(LiveDeckStartupTest, BackOnLiveWhileAnotherPageHoldsTheEngineTakesThePreparedPath) {
    // Taken before the page is closed; if it came later, the bridge could go with its last holder
    // and the next page would have to create an engine again.
    open();
    // Another page (settings) keeps the engine while Live closes and opens again.
    watch = container->watch(tavrixEngineBridgeProvider);
    pages.clear();
    settle();
    recorder.reset();
    timeline.clear();
    recorder.setText(testing::kTextStageInfo, kLiveStartupRunningSheet);  // the audio still runs
    LiveDeckScreen* again = open();
    ASSERT_TRUE(again->startUpFinished());
    EXPECT_EQ(count("TAVRIX FFI: engine ja preparado \u2014 pulando prepare()/startAudio() (reconexao de UI)"), 1u);
    EXPECT_EQ(recorder.callsStartingWith("prepare").size(), 0u);
    EXPECT_EQ(recorder.callsStartingWith("create").size(), 0u);
    EXPECT_EQ(names(*again), bank1());
}

TEST_F(LiveDeckStartupTest, TappingCardsSendsThemAndTheLastTappedCabinetPlays) {
    LiveDeckScreen* page = open();
    ASSERT_TRUE(page->startUpFinished());
    recorder.reset();
    timeline.clear();
    // Three taps before any cabinet file work has finished.
    for (int position : {3, 5, 2}) QTest::mouseClick(page->cardAt(position), Qt::LeftButton);
    // The selection moves with the click itself, before any cabinet has been loaded.
    EXPECT_EQ(page->currentIndex(), 2);
    settle();
    // One morph reset for each of the three taps, so no card was skipped even though the taps came
    // in quick succession.
    EXPECT_EQ(count("enqueue 11 0 0"), 3u);
    EXPECT_EQ(count(dsp("Clean Strat")), 1u);
    EXPECT_EQ(count(dsp("Lead Moderno")), 1u);
    EXPECT_EQ(count(dsp("Solo Anos 80")), 1u);
    const auto loads = recorder.callsStartingWith("load_cabinet_ir_utf8");
    ASSERT_EQ(loads.size(), 3u);
    const auto& third = *tavrixFactoryPresets()[2];
    // A preset without a cabinet of its own uses "default_cabinet", so the expected file name is
    // worked out with the same fallback.
    const QString expected = tavrixCabinetIrFind(third.cabinetIrId ? third.cabinetIrId : std::optional<QString>(
                                                                                            QStringLiteral("default_cabinet")))
                                 .fileName();
    EXPECT_TRUE(QString::fromStdString(loads.back()).endsWith(QStringLiteral("/") + expected)) << loads.back();
    EXPECT_TRUE(page->cardAt(2)->isCurrent());
    EXPECT_FALSE(page->cardAt(3)->isCurrent());
}

// A library of one amp model and `cabinets` impulse responses under `root`, as the library writes
// it; answers the model's library id.
QString liveStartupWriteLibrary(const QString& root, int cabinets) {
    // Ids are the SHA-256 hex of the display name, so a test can work out an item's id from its
    // name without reading the index.
    const auto idOf = [](const std::string& name) {
        return QCryptographicHash::hash(QByteArray::fromStdString(name), QCryptographicHash::Sha256).toHex().toStdString();
    };
    ToneLibraryStore store(root);
    QDir().mkpath(store.originals());
    QDir().mkpath(store.converted());
    const auto touch = [](const QString& path) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write("x");
    };
    std::vector<ToneLibraryItem> items;
    // Writes `cabinets` + 1 items, the amp last: for 200, "Gabinete 0" to "Gabinete 199" and then
    // the amp at i = 200. The return value relies on this, as it takes the id of the last item.
    for (int i = 0; i <= cabinets; ++i) {
        const bool amp = i == cabinets;
        ToneLibraryItem item;
        item.displayName = amp ? "Amp da biblioteca" : "Gabinete " + std::to_string(i);
        item.id = idOf(item.displayName);
        item.kind = amp ? ToneFileKind::nam : ToneFileKind::impulseResponse;
        item.storedFileName = item.id + (amp ? ".nam" : ".wav");
        item.analysis.kind = item.kind;
        item.analysis.verification = amp ? ToneVerificationLevel::engine : ToneVerificationLevel::structure;
        if (amp) {
            item.analysis.nam = NamTechnicalInfo{};
        } else {
            ToneIrConversion conversion;
            conversion.fileName = item.id + ".wav";
            conversion.sha256 = std::string(64, '0');
            item.conversion = conversion;
            touch(store.convertedFile(QString::fromStdString(conversion.fileName)));
        }
        touch(store.storedFile(QString::fromStdString(item.storedFileName)));
        items.push_back(std::move(item));
    }
    store.saveIndex(items);
    return QStringLiteral("lib:") + QString::fromStdString(items.back().id);
}

// A song board's card plays a library model from the first start: the start finds that one item
// by its id and applies the card before the catalogue lists the library, which fills in after.
TEST_F(LiveDeckStartupTest, TheCardsLibraryModelPlaysBeforeTheLibraryIsListed) {
    const QString root = dir.path() + QStringLiteral("/tavrix_library");
    const QString ampId = liveStartupWriteLibrary(root, 200);
    const QString cabinetId = QStringLiteral("lib:") +
                              QString::fromLatin1(QCryptographicHash::hash("Gabinete 7", QCryptographicHash::Sha256).toHex());
    auto catalogue = std::make_shared<ToneLibraryIrSource>(root);
    services.cabinet.library = catalogue;
    // With the fixture's seam left in place the board would just be marked in the timeline and its
    // card would not reach the engine.
    services.applySongBoard = {};  // the page applies the board itself
    auto board = std::make_shared<TavrixSongBoard>(TavrixSongBoard{QStringLiteral("7"), QStringLiteral("Musica"), {}});
    TavrixSongSlot slot;
    slot.basePresetName = QStringLiteral("Card da biblioteca");
    // Starts from the first factory preset, so the library model set next is the one value that
    // differs from it.
    slot.values.copyValuesFrom(originalFactoryPresetsCopy()[0]);
    slot.values.namUserId = ampId;
    board->songSlots[0] = slot;

    // What the start had done by the time it ended.
    struct {
        bool ended = false;
        bool listed = false;
        std::vector<std::string> namFiles;
    } atEnd;
    // Built directly so that the signal can be connected before the event loop runs; after open()
    // the start-up would already be over and the library listed.
    pages.push_back(std::make_unique<LiveDeckScreen>(*container, board, std::nullopt, std::nullopt, std::nullopt));
    QObject::connect(pages.back().get(), &LiveDeckScreen::startUpEnded, [&] {
        atEnd.ended = true;
        // Asked inside the slot, because the state at that moment is what counts: by the time the
        // waits below return, the catalogue has been listed.
        atEnd.listed = catalogue->cachedName(cabinetId).has_value();
        atEnd.namFiles = recorder.callsStartingWith("select_nam_file");
    });
    catalogue->waitForIdle();
    TavrixCabinetIrManager::waitForIdle(*container);
    spinEventLoop();

    ASSERT_TRUE(atEnd.ended);
    // mid(4) takes off the "lib:" prefix, since the stored file is named by the bare id.
    const std::string stored = QFileInfo(ToneLibraryStore(root).storedFile(ampId.mid(4) + QStringLiteral(".nam")))
                                   .absoluteFilePath()
                                   .toStdString();
    ASSERT_EQ(atEnd.namFiles.size(), 1u);
    // The spaces on both sides make the whole path match as one argument, not as part of a longer
    // one.
    EXPECT_NE(atEnd.namFiles[0].find(" " + stored + " "), std::string::npos) << atEnd.namFiles[0];
    EXPECT_FALSE(atEnd.listed) << "the start waited for the whole library";
    EXPECT_EQ(count(dsp("Card da biblioteca")), 1u);
    // The rest of the library came in behind the start.
    catalogue->waitForIdle();
    EXPECT_EQ(catalogue->cachedName(cabinetId), QStringLiteral("Gabinete 7"));
    EXPECT_TRUE(catalogue->cachedNam(ampId));
}

TEST(LiveDeckInitialsTest, InitialsOfNames) {
    EXPECT_EQ(LiveDeckScreen::initialsOf(QStringLiteral("Worship Delay")), QStringLiteral("W D"));
    EXPECT_EQ(LiveDeckScreen::initialsOf(QStringLiteral("  lead   moderno ")), QStringLiteral("L M"));
    // A blank name has no words to take letters from and comes back unchanged, spaces included.
    EXPECT_EQ(LiveDeckScreen::initialsOf(QStringLiteral("   ")), QStringLiteral("   "));
    // Words are split at spaces, not at hyphens: "S-CLASS" gives one letter.
    EXPECT_EQ(LiveDeckScreen::initialsOf(QStringLiteral("TAVRIX S-CLASS SOLO")), QStringLiteral("T S S"));
}

}  // namespace
}  // namespace tavrix
