// UI-thread work of the app: the Live page's creation up to its first card applied (engine
// start-up on the stand-in engine, the 15 factory cabinet files unpacked; target at most 150 ms and
// no UI-thread stall above 16 ms), the settings page (building it over a 64-input interface, one
// input-channel poll, the longest stall of the UI event loop while an effect match runs on its
// worker), the morph editor (one full table built and sent per slider change, target at most
// 0.5 ms, over the real engine library), and the live rig's banks and songs: a card tap (at most
// 2 ms), a bank load (at most 5 ms), opening the guitar picker (at most 100 ms) and reading 200
// full song boards (at most 100 ms); the Live page's full repaint (at most 4 ms) and a key press or
// program change to the first engine call (at most 2 ms); the Stage Desk's 80 ms meter tick on an
// 8-output interface at steady levels (at most 1 ms, and no rebuild or repaint once settled).
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_analysis_worker.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/morph/application/tavrix_morph_editor_controller.h"
#include "features/morph/application/tavrix_morph_protocol.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/rig_setup/presentation/live_setup_rows.h"
#include "features/rig_setup/presentation/live_setup_screen.h"
#include "features/settings/presentation/settings_screen.h"
#include "features/stage_desk/presentation/stage_desk_screen.h"
#include "features/stage_desk/presentation/stage_desk_widgets.h"
#include "core/timing/tavrix_timers.h"
#include "page_kit/tavrix_guitar_picker.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace tavrix;

// The stand-in engine with a 64-input interface whose inputs all carry some signal.
void setUpSixtyFourInputs() {
    void* lib = ::dlopen(TAVRIX_BENCH_RECORDING_ENGINE, RTLD_NOW | RTLD_LOCAL);
    if (!lib) std::abort();
    auto setInput = reinterpret_cast<void (*)(int, int, const float*, int)>(::dlsym(lib, "rec_set_input"));
    std::vector<float> levels(64);
    for (int i = 0; i < 64; ++i) levels[static_cast<size_t>(i)] = 0.01f * static_cast<float>(i % 50);
    setInput(64, 3, levels.data(), 64);
}

struct Fixture {
    Fixture() {
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        container.overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        container.overrideWith(tavrixEngineBridgeProvider,
                               [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        keepAlive = container.watch(tavrixEngineBridgeProvider);
        setUpSixtyFourInputs();
        seams.pollTimer = false;
    }
    ~Fixture() {
        keepAlive = {};
        QCoreApplication::processEvents();
        store->flush();
    }
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_BENCH_RECORDING_ENGINE)};
    ProviderContainer container;
    ProviderSubscription keepAlive;
    SettingsSeams seams;
};

void BM_BuildSettingsPage(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        auto page = std::make_unique<SettingsScreen>(f.container, f.seams);
        page->resize(1440, 900);
        benchmark::DoNotOptimize(page.get());
    }
}
BENCHMARK(BM_BuildSettingsPage)->Unit(benchmark::kMillisecond);

// Target: at most 1 ms per poll.
void BM_InputChannelPoll(benchmark::State& state) {
    Fixture f;
    SettingsScreen page(f.container, f.seams);
    TavrixInputChannelPanel* panel = page.audioSection()->inputPanel();
    panel->poll();
    for (auto _ : state) panel->poll();
}
BENCHMARK(BM_InputChannelPoll)->Unit(benchmark::kMicrosecond);

// Target: the UI loop never stalls 16 ms or more while a 30 s effect match runs on its worker.
// Needs the engine's effect-match export.
void BM_UiStallDuringEffectMatch(benchmark::State& state) {
    {
        TavrixEngineLibrary probe{QStringLiteral(TAVRIX_BENCH_REAL_ENGINE)};
        try {
            probe.emAnalyze();
        } catch (const EngineBindingError&) {
            state.SkipWithError("the engine library does not export tavrix_em_analyze yet");
            return;
        }
    }
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> own(48000 * 30);
    for (auto& s : own) s = noise(rng);
    std::vector<float> reference = own;
    for (size_t i = 14400; i < reference.size(); ++i) reference[i] += 0.4f * own[i - 14400];
    double worstMs = 0;
    for (auto _ : state) {
        QObject receiver;
        QEventLoop loop;
        QElapsedTimer sinceLastTurn;
        sinceLastTurn.start();
        QTimer tick;  // a zero timer runs once per turn of the loop
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worstMs = std::max(worstMs, static_cast<double>(sinceLastTurn.nsecsElapsed()) / 1e6);
            sinceLastTurn.restart();
        });
        tick.start();
        startTavrixAnalysisWorker<TavrixEffectMatchAnswer>(
            &receiver, QStringLiteral(TAVRIX_BENCH_REAL_ENGINE),
            [&](TavrixEngineLibrary& lib) {
                return TavrixEngineBridge::effectMatchAnalyze({}, own, false, reference, 48000.0, 48000.0, lib);
            },
            [&](TavrixAnalysisOutcome<TavrixEffectMatchAnswer>) { loop.quit(); });
        loop.exec();
    }
    state.counters["longest_stall_ms"] = worstMs;
}
BENCHMARK(BM_UiStallDuringEffectMatch)->Unit(benchmark::kMillisecond)->Iterations(1);

// The Live page from its creation to its first card applied, with a fresh, unprepared engine
// each time. The longest stall is the longest stretch the UI thread spent without returning to
// its event loop, the page's own construction included.
void BM_LiveDeckStartUp(benchmark::State& state) {
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    LiveDeckServices services;
    services.cabinet.preferences = store;
    services.cabinet.appSupport = [&dir] { return dir.path(); };
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_BENCH_RECORDING_ENGINE)};
    double worstStallMs = 0;
    for (auto _ : state) {
        auto container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        container->overrideWith(liveDeckServicesProvider,
                                [services](ProviderRef&) { return std::make_shared<const LiveDeckServices>(services); });
        container->overrideWith(tavrixEngineBridgeProvider,
                                [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        QElapsedTimer sinceLastTurn;
        sinceLastTurn.start();
        auto page = std::make_unique<LiveDeckScreen>(*container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        QEventLoop loop;
        QTimer tick;  // a zero timer runs once per turn of the loop
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worstStallMs = std::max(worstStallMs, static_cast<double>(sinceLastTurn.nsecsElapsed()) / 1e6);
            sinceLastTurn.restart();
            if (page->startUpFinished()) loop.quit();
        });
        tick.start();
        loop.exec();
        tick.stop();
        state.PauseTiming();
        TavrixCabinetIrManager::waitForIdle(*container);
        page.reset();
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = worstStallMs;
    store->flush();
}
BENCHMARK(BM_LiveDeckStartUp)->Unit(benchmark::kMillisecond);

// A Live page after its start-up, on the stand-in engine (card taps, bank loads, the guitar picker).
struct LivePage {
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_BENCH_RECORDING_ENGINE)};
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<LiveDeckScreen> page;
    LivePage() {
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        LiveDeckServices services;
        services.cabinet.preferences = store;
        services.cabinet.appSupport = [this] { return dir.path(); };
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        container->overrideWith(liveDeckServicesProvider,
                                [services](ProviderRef&) { return std::make_shared<const LiveDeckServices>(services); });
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        page = std::make_unique<LiveDeckScreen>(*container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        page->resize(1440, 820);
        page->show();
        while (!page->startUpFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        TavrixCabinetIrManager::waitForIdle(*container);
        QCoreApplication::processEvents();
    }
    ~LivePage() {
        TavrixCabinetIrManager::waitForIdle(*container);
        page.reset();
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        store->flush();
    }
};

// A card tap up to the end of its application (target at most 2 ms).
void BM_LiveCardTap(benchmark::State& state) {
    LivePage live;
    int card = 0;
    for (auto _ : state) {
        card = (card + 1) % 8;
        emit live.page->cardAt(card)->tapped();
        state.PauseTiming();
        TavrixCabinetIrManager::waitForIdle(*live.container);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LiveCardTap)->Unit(benchmark::kMicrosecond);

// A factory bank loaded into the eight cards (target at most 5 ms).
void BM_LiveBankLoad(benchmark::State& state) {
    LivePage live;
    size_t bank = 0;
    for (auto _ : state) {
        bank = (bank + 1) % live.page->bankContents().size();
        live.page->applyFactoryBankContent(live.page->bankContents()[bank]);
        state.PauseTiming();
        TavrixCabinetIrManager::waitForIdle(*live.container);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LiveBankLoad)->Unit(benchmark::kMicrosecond);

// Opening the guitar picker over the page (target at most 100 ms).
void BM_GuitarPickerOpen(benchmark::State& state) {
    LivePage live;
    TavrixGuitarSettings guitar{5, 3, 8, 7, true};
    const auto photo = live.container->read(tavrixMyGuitarPhotoProvider);
    for (auto _ : state) {
        QDialog* sheet = showTavrixGuitarPicker(live.page.get(), photo, guitar, {});
        QCoreApplication::processEvents();
        state.PauseTiming();
        delete sheet;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GuitarPickerOpen)->Unit(benchmark::kMillisecond);

// Reading 200 boards of eight full slots (target at most 100 ms).
void BM_SongBoardsLoadAll(benchmark::State& state) {
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int b = 0; b < 200; ++b) {
        TavrixSongBoard board{QString::number(1700000000000000LL + b), QStringLiteral("Song %1").arg(b), {}};
        for (int i = 0; i < 8; ++i) {
            TavrixSongSlot slot;
            slot.basePresetId = QStringLiteral("p%1").arg(i);
            slot.basePresetName = QStringLiteral("Preset %1").arg(i);
            board.songSlots[static_cast<size_t>(i)] = slot;
        }
        list.push_back(board.toJson());
    }
    store->setString(TavrixSongPresetStore::kKey, QString::fromStdString(list.dump()));
    TavrixSongPresetStore songs(store);
    for (auto _ : state) {
        auto boards = songs.loadAll();
        benchmark::DoNotOptimize(boards.data());
        if (boards.size() != 200) {
            state.SkipWithError("boards lost");
            break;
        }
    }
    store->flush();
}
BENCHMARK(BM_SongBoardsLoadAll)->Unit(benchmark::kMillisecond);

// The morph editor.
// Side B differing in every row and in every switch: 46 entries and 8 switches, 150 messages.
TavrixMorphSettings fullMorph(const TavrixPresetValues& a) {
    TavrixMorphSettings s = TavrixMorphSettings::fromA(a);
    TavrixPresetFields& b = s.b;
    for (double* v : {&b.inputGainDb, &b.noiseGateThresholdDb, &b.noiseGateAttackMs, &b.noiseGateReleaseMs,
                      &b.compressorThresholdDb, &b.compressorRatio, &b.compressorAttackMs, &b.compressorReleaseMs,
                      &b.compressorMakeupGainDb, &b.overdriveDrive, &b.overdriveOutputLevel, &b.overdriveTone,
                      &b.overdrivePresence, &b.overdriveMidFocus, &b.overdriveTight, &b.overdriveMore,
                      &b.overdriveBassDb, &b.overdriveMidDb, &b.overdriveTrebleDb, &b.ampPreampGainDb,
                      &b.ampOutputLevel, &b.ampBassDb, &b.ampMidDb, &b.ampTrebleDb, &b.eqLowDb, &b.eqMidDb,
                      &b.eqHighDb, &b.presetLevelMatchingDb}) {
        *v += 1;
    }
    b.inputGainOn = b.noiseGateOn = b.compressorOn = b.overdriveOn = b.eqOn = false;
    b.delayOn = b.chorusOn = b.reverbOn = false;
    return s;
}

struct Rig {
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_BENCH_REAL_ENGINE)};
    std::shared_ptr<TavrixEngineBridge> bridge = TavrixEngineBridge::create(library);
    std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
    // The audio thread's entry, called here by hand in the paused part of each iteration.
    using ProcessFn = void (*)(TavrixEngineHandle*, float**, int, int);
    ProcessFn process = reinterpret_cast<ProcessFn>(
        ::dlsym(::dlopen(TAVRIX_BENCH_REAL_ENGINE, RTLD_NOW | RTLD_LOCAL), "tavrix_engine_process"));

    Rig() { bridge->prepare(); }
    ~Rig() { bridge->dispose(); }
    // The audio side takes 64 messages per block: three blocks empty the queue of one table.
    void drain() {
        float* channels[2] = {left.data(), right.data()};
        for (int i = 0; i < 3; ++i) process(bridge->handle(), channels, 2, 256);
    }
};

void BM_MorphEditorSliderChange(benchmark::State& state) {
    Rig rig;
    const TavrixPresetValues a(QStringLiteral("a"));
    TavrixMorphEditorController editor(rig.bridge, a, fullMorph(a), {}, {});
    editor.open();
    double eq = 0;
    for (auto _ : state) {
        eq = eq > 10 ? 0 : eq + 0.1;
        editor.edit([eq](TavrixPresetValues& b) { b.eqLowDb = eq; });
        state.PauseTiming();
        const bool refused = editor.lastSendFailed();
        // The audio side takes the table, so the next change finds the queue empty as it would live.
        rig.drain();
        if (refused) {
            // Google Benchmark aborts on any timing call after a skip.
            state.SkipWithError("table refused");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MorphEditorSliderChange)->Unit(benchmark::kMicrosecond);

void BM_MorphTableBuild(benchmark::State& state) {
    const TavrixPresetValues a(QStringLiteral("a"));
    const TavrixMorphSettings s = fullMorph(a);
    for (auto _ : state) {
        TavrixMorphTable t = buildTavrixMorphTable(a, s.b);
        benchmark::DoNotOptimize(t.entries.data());
    }
}
BENCHMARK(BM_MorphTableBuild)->Unit(benchmark::kMicrosecond);

// The rig setup editor: 1,000 changes of the DELAY card's TIME row, the card open and the page
// shown, each followed by its repaint, over the real engine library (target at most 2 ms of UI
// work per change). The queue then holds exactly those 1,000 messages: 24 more fit, the next
// is refused.
void BM_LiveSetupDelayRowChanges(benchmark::State& state) {
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    Rig rig;
    TavrixPresetValues values(QStringLiteral("bench"));
    LiveSetupServices services;
    services.usableIrs = [](ToneLibraryIrSource::IrsDelivered done, ToneLibraryIrSource::Failed) { done({}); };
    services.usableNams = [](ToneLibraryIrSource::NamsDelivered done, ToneLibraryIrSource::Failed) { done({}); };
    services.preferences = store;
    TavrixCabinetIrManager manager({store, [&dir] { return dir.path(); }});
    ProviderContainer container;
    container.overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
    {
        LiveSetupScreen page(container, rig.bridge, manager, QStringLiteral("Bench"), QColor(0xFF, 0x6A, 0x2B), values,
                             std::nullopt, {}, std::nullopt, services);
        page.resize(1440, 900);
        page.show();
        page.toggleOpen(TavrixNodeId::delay);
        QCoreApplication::processEvents();
        QSlider* time = page.sliderRow(TavrixNodeId::delay, QStringLiteral("TIME"))->slider();
        for (int i = 0; i < 20; ++i) rig.drain();
        for (auto _ : state) {
            for (int i = 0; i < 1000; ++i) {
                time->setValue((i % 2 == 0 ? 100 : 600) + (i % 400));
                page.repaint();
            }
            state.PauseTiming();
            int more = 0;
            while (more < 30 && rig.bridge->enqueueParameter(TavrixNodeId::delay, 1, 35.0)) ++more;
            for (int i = 0; i < 20; ++i) rig.drain();
            if (more != 24) {
                state.SkipWithError("the changes did not queue exactly 1,000 messages");
                break;
            }
            state.ResumeTiming();
        }
        state.counters["s_per_change"] =
            benchmark::Counter(1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    manager.waitForIdle();
    store->flush();
}
BENCHMARK(BM_LiveSetupDelayRowChanges)->Unit(benchmark::kMillisecond);

// The Live page's performance controls (targets: a full repaint at most 4 ms; a key press or a
// program change to the first engine call at most 2 ms).
// Every control presented again from the page state and the whole page painted.
void BM_LivePageRepaint(benchmark::State& state) {
    LivePage live;
    for (auto _ : state) {
        live.page->build();
        live.page->repaint();
    }
}
BENCHMARK(BM_LivePageRepaint)->Unit(benchmark::kMillisecond);

// From handing an input to the page until the stand-in engine records its first call, timed by the
// engine's own clock reading.
struct FirstEngineCall {
    using Arm = void (*)();
    using Read = long long (*)();
    void* lib = ::dlopen(TAVRIX_BENCH_RECORDING_ENGINE, RTLD_NOW | RTLD_LOCAL);
    Arm arm = reinterpret_cast<Arm>(::dlsym(lib, "rec_arm_first_call"));
    Read read = reinterpret_cast<Read>(::dlsym(lib, "rec_first_call_ns"));

    // Runs `input` and answers the seconds to the first engine call, or a negative value when none came.
    template <typename Input>
    double time(Input input) {
        arm();
        const auto start = std::chrono::steady_clock::now();
        input();
        const long long first = read();
        if (first < 0) return -1;
        return static_cast<double>(first - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               start.time_since_epoch())
                                               .count()) /
               1e9;
    }
};

void BM_LiveKeyToFirstEngineCall(benchmark::State& state) {
    LivePage live;
    FirstEngineCall probe;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        const double seconds = probe.time([&] { QCoreApplication::sendEvent(live.page.get(), &press); });
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier);
        QCoreApplication::sendEvent(live.page.get(), &release);
        if (seconds < 0) {
            state.SkipWithError("Page Down reached no engine call");
            break;
        }
        state.SetIterationTime(seconds);
        TavrixCabinetIrManager::waitForIdle(*live.container);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_LiveKeyToFirstEngineCall)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_LiveProgramChangeToFirstEngineCall(benchmark::State& state) {
    LivePage live;
    FirstEngineCall probe;
    int program = 0;
    for (auto _ : state) {
        program = (program + 1) % 8;  // another card each time: a change of card, not a morph switch
        const double seconds = probe.time([&] { live.page->onMidi(TavrixMidiMessage{0xC0, program, 0}); });
        if (seconds < 0) {
            state.SkipWithError("the program change reached no engine call");
            break;
        }
        state.SetIterationTime(seconds);
        TavrixCabinetIrManager::waitForIdle(*live.container);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_LiveProgramChangeToFirstEngineCall)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// The same measure for a tap on another card, the path that keys and program changes end in.
void BM_LiveCardTapToFirstEngineCall(benchmark::State& state) {
    LivePage live;
    FirstEngineCall probe;
    int position = 0;
    for (auto _ : state) {
        position = (position + 1) % 8;
        const double seconds = probe.time([&] { emit live.page->cardAt(position)->tapped(); });
        if (seconds < 0) {
            state.SkipWithError("the tap reached no engine call");
            break;
        }
        state.SetIterationTime(seconds);
        TavrixCabinetIrManager::waitForIdle(*live.container);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_LiveCardTapToFirstEngineCall)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// The Stage Desk page on an 8-output interface whose levels hold still: once the meters have
// settled, a tick reads the engine and changes nothing on screen. Target: at most 1 ms per tick.
void BM_StageDeskMeterTick(benchmark::State& state) {
    struct NoTimers final : TavrixTimers {
        void every(int, QObject*, std::function<void()>) override {}
    };
    Fixture f;
    void* lib = ::dlopen(TAVRIX_BENCH_RECORDING_ENGINE, RTLD_NOW | RTLD_LOCAL);
    if (!lib) std::abort();
    reinterpret_cast<void (*)(int, const char*)>(::dlsym(lib, "rec_set_text"))(
        0, "Stage Box\t8\tLine In\t2\tCOMPARTILHADO\t48000\t256\t0");
    reinterpret_cast<void (*)(int)>(::dlsym(lib, "rec_set_meter_count"))(8);
    StageDeskSeams seams;
    seams.timers = std::make_shared<NoTimers>();
    StageDeskScreen page(f.container, seams);
    page.resize(1440, 900);
    page.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    for (int i = 0; i < 300; ++i) page.tickMeters();
    QCoreApplication::processEvents();
    const auto paints = [&page] {
        long total = 0;
        for (auto* row : page.findChildren<StageMeterRow*>()) total += row->paints();
        return total;
    };
    const int changes = page.meters().changes();
    const int rebuilds = page.rebuilds();
    const long painted = paints();
    for (auto _ : state) page.tickMeters();
    QCoreApplication::processEvents();
    if (page.meters().changes() != changes || page.rebuilds() != rebuilds || paints() != painted) {
        state.SkipWithError("a settled meter tick changed the page");
    }
    reinterpret_cast<void (*)(int, const char*)>(::dlsym(lib, "rec_set_text"))(0, "");
    reinterpret_cast<void (*)(int)>(::dlsym(lib, "rec_set_meter_count"))(0);
    ::dlclose(lib);
}
BENCHMARK(BM_StageDeskMeterTick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
