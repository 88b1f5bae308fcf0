// Every built-in preset applied to the real engine library, which then processes audio.
#include "core/prefs/preference_store.h"
#include "features/effects/application/rack80_state.h"
#include "features/pedals/application/tavrix_wah_expression_controller.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "engine/tavrix_engine_bridge.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavrix {
namespace {

using ProcessFn = void (*)(TavrixEngineHandle*, float**, int, int);

class RealEnginePresets : public ::testing::Test {
protected:
    void SetUp() override {
        TavrixPresetValues::resetSharedState();
        bridge = TavrixEngineBridge::create(library);
        bridge->prepare();  // 48 kHz, 256 frames, stereo
        void* lib = ::dlopen(TAVRIX_REAL_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr);
        process = reinterpret_cast<ProcessFn>(::dlsym(lib, "tavrix_engine_process"));
        ASSERT_NE(process, nullptr);
    }
    void TearDown() override {
        if (bridge) bridge->dispose();
        TavrixPresetValues::resetSharedState();
    }

    // Runs `blocks` blocks of a loud 220 Hz tone; the largest absolute sample, or NaN when any
    // sample was not finite.
    float play(int blocks) {
        constexpr int kFrames = 256;
        std::vector<float> left(kFrames), right(kFrames);
        float* channels[2] = {left.data(), right.data()};
        float peak = 0;
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < kFrames; ++i) {
                const double t = (phase_++) / 48000.0;
                left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] =
                    static_cast<float>(0.8 * std::sin(2 * M_PI * 220 * t));
            }
            process(bridge->handle(), channels, 2, kFrames);
            for (int i = 0; i < kFrames; ++i) {
                for (float v : {left[static_cast<size_t>(i)], right[static_cast<size_t>(i)]}) {
                    if (!std::isfinite(v)) return std::numeric_limits<float>::quiet_NaN();
                    peak = std::max(peak, std::fabs(v));
                }
            }
        }
        return peak;
    }

    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    std::unique_ptr<TavrixEngineBridge> bridge;
    ProcessFn process = nullptr;
    long phase_ = 0;
};

TEST_F(RealEnginePresets, EveryBuiltInPresetPlaysFinite) {
    std::vector<std::shared_ptr<TavrixPresetValues>> all(tavrixFactoryPresets().begin(), tavrixFactoryPresets().end());
    for (const auto& content : factoryBankContentsForPlatform()) all.insert(all.end(), content.presets.begin(), content.presets.end());
    ASSERT_EQ(all.size(), 32u);
    for (const auto& preset : all) {
        preset->applyTo(*bridge, TavrixLibraryNamLookup());
        const float peak = play(12);
        EXPECT_TRUE(std::isfinite(peak)) << preset->id().toStdString();
    }
}

TEST_F(RealEnginePresets, ExtremeStoredValuesStayFinite) {
    // What a damaged mirror, backup or pack could hold: the record keeps any double, the engine
    // must clamp or refuse it.
    for (double extreme : {1e30, -1e30, 1e300, -1e300, 0.0}) {
        TavrixPresetValues preset(QStringLiteral("extreme"));
        auto& f = static_cast<TavrixPresetFields&>(preset);
        for (double* field : {&f.inputGainDb, &f.noiseGateThresholdDb, &f.noiseGateAttackMs, &f.noiseGateReleaseMs,
                              &f.compressorThresholdDb, &f.compressorRatio, &f.compressorAttackMs,
                              &f.compressorReleaseMs, &f.compressorMakeupGainDb, &f.overdriveDrive,
                              &f.overdriveOutputLevel, &f.overdriveTone, &f.overdrivePresence, &f.overdriveMidFocus,
                              &f.overdriveTight, &f.overdriveMore, &f.overdriveBassDb, &f.overdriveMidDb,
                              &f.overdriveTrebleDb, &f.ampGain, &f.ampPreampGainDb, &f.ampOutputLevel, &f.ampBassDb,
                              &f.ampMidDb, &f.ampTrebleDb, &f.ampSagAmount, &f.eqLowDb, &f.eqMidDb, &f.eqHighDb,
                              &f.delayTimeMs, &f.delayFeedbackPercent, &f.delayMixPercent, &f.delayLevelDb,
                              &f.delayFeedbackHighCutHz, &f.delayFeedbackLowCutHz, &f.chorusRateHz,
                              &f.chorusDepthPercent, &f.chorusMixPercent, &f.chorusLevelDb,
                              &f.chorusStereoWidthPercent, &f.reverbDecayMs, &f.reverbPreDelayMs, &f.reverbMixPercent,
                              &f.reverbLevelDb, &f.reverbDampingPercent, &f.reverbHighCutHz, &f.reverbLowCutHz,
                              &f.presetLevelMatchingDb, &f.guitarVolume, &f.guitarTone}) {
            *field = extreme;
        }
        f.guitarModel = 6;
        f.rack80Json = nlohmann::ordered_json{{"on", true}, {"preset", extreme}, {"mix", extreme}, {"bpm", extreme}};
        preset.applyTo(*bridge, TavrixLibraryNamLookup());
        const float peak = play(24);
        EXPECT_TRUE(std::isfinite(peak)) << extreme;
        tavrixFactoryPresets().at(0)->applyTo(*bridge, TavrixLibraryNamLookup());
        EXPECT_TRUE(std::isfinite(play(8))) << extreme;
    }
}

// Known engine fault, for the engine's dispatcher to mend: the amp's output level (4/1), its tone
// stack (4/2..4) and the EQ gains (6/0..2) take any finite value unclamped, and a huge one leaves a
// filter state non-finite for good: the rig stays silent even after a sound preset. Every other
// parameter the preset application sends is clamped or harmless (checked one by one).
TEST_F(RealEnginePresets, HugeToneAndOutputValuesDoNotSilenceTheRigForGood) {
    for (const char* key : {"ampOutputLevel", "ampBassDb", "ampMidDb", "ampTrebleDb", "eqLowDb", "eqMidDb", "eqHighDb"}) {
        for (double extreme : {1e30, -1e30}) {
            auto json = tavrixFactoryPresets().at(0)->toJson();
            json[key] = extreme;
            TavrixPresetValues::fromJson(json).applyTo(*bridge, TavrixLibraryNamLookup());
            EXPECT_TRUE(std::isfinite(play(20))) << key << " " << extreme;
            tavrixFactoryPresets().at(0)->applyTo(*bridge, TavrixLibraryNamLookup());
            play(40);
            EXPECT_GT(play(8), 1e-3f) << key << " " << extreme;
        }
    }
}

// The pedals through the expression controller on the real engine: the volume pedal silences and
// restores the rig, and the wah and every parameter target keep it finite and sounding.
TEST_F(RealEnginePresets, PedalsDriveTheEngine) {
    tavrixFactoryPresets().at(0)->applyTo(*bridge, TavrixLibraryNamLookup());
    const auto& card = *tavrixFactoryPresets().at(0);
    TavrixWahExpressionController::Callbacks callbacks{[this]() -> TavrixEngineBridge& { return *bridge; },
                                                       [&card]() -> const TavrixPresetValues& { return card; },
                                                       [] { return false; }, {}, {}};
    QTemporaryDir prefsDir;
    TavrixWahExpressionController::Services services;
    services.preferences = std::make_shared<PreferenceStore>(prefsDir.filePath(QStringLiteral("prefs.json")));
    TavrixWahExpressionController controller(callbacks, services);
    controller.updateExpression([](TavrixExpPreset& p) { p.pedals[0].target = TavrixExpTarget::volume; });
    play(20);
    ASSERT_GT(play(8), 1e-2f);
    controller.feedMidi(0xB0, 11, 0);
    play(40);
    EXPECT_LT(play(8), 1e-4f);
    controller.feedMidi(0xB0, 11, 127);
    play(40);
    EXPECT_GT(play(8), 1e-2f);

    controller.updateWah([](TavrixWahSettings& w) { w.on = true; });
    controller.updateExpression([](TavrixExpPreset& p) { p.pedals[1].target = TavrixExpTarget::wah; });
    for (int v : {0, 64, 127}) {
        controller.feedMidi(0xB0, 7, v);
        EXPECT_TRUE(std::isfinite(play(8))) << v;
    }
    for (auto target : {TavrixExpTarget::drive, TavrixExpTarget::ampGain, TavrixExpTarget::delayMix,
                        TavrixExpTarget::reverbMix, TavrixExpTarget::phaserRate, TavrixExpTarget::phaserMix}) {
        controller.updateExpression([target](TavrixExpPreset& p) { p.pedals[1].target = target; });
        for (int v : {0, 127, 64}) {
            controller.feedMidi(0xB0, 7, v);
            const float peak = play(8);
            EXPECT_TRUE(std::isfinite(peak)) << tavrixExpName(target) << " " << v;
        }
        EXPECT_GT(play(20), 1e-3f) << tavrixExpName(target);
    }
}

}  // namespace
}  // namespace tavrix
