// UI-thread work of the app: one full morph table built and sent from the morph editor, as every
// change event of a slider drag does (target: at most 0.5 ms), over the real engine library.
#include <benchmark/benchmark.h>

#include "engine/tavrix_engine_bridge.h"
#include "features/live_deck/application/tavrix_morph_editor_controller.h"
#include "features/live_deck/application/tavrix_morph_protocol.h"

#include <dlfcn.h>

#include <vector>

namespace {

using namespace tavrix;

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
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_ENGINE_LIBRARY_PATH)};
    std::shared_ptr<TavrixEngineBridge> bridge = TavrixEngineBridge::create(library);
    std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
    // The audio thread's entry, called here by hand in the paused part of each iteration.
    using ProcessFn = void (*)(TavrixEngineHandle*, float**, int, int);
    ProcessFn process = reinterpret_cast<ProcessFn>(
        ::dlsym(::dlopen(TAVRIX_ENGINE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL), "tavrix_engine_process"));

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
        if (editor.lastSendFailed()) state.SkipWithError("table refused");
        rig.drain();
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

}  // namespace
