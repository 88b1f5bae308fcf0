// Both match controllers over the real engine library and its simulated interface, whose capture
// endpoint plays a generated four-channel file: the dry phrase, the same phrase untouched, through
// a known boost, and with a known echo. Live mode records the rig on channel 0 beside a reference.
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/effect_match/application/effect_match_controller.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_match/application/tone_match_controller.h"
#include "support/child_test_run.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace tavrix {
namespace {

// Runs one test in two passes. The first generates an 8 s plucked phrase, writes it as a
// four-channel file and starts the same test in a child process, where a marker variable selects
// the second pass. There the engine library takes that file as its inputs, and a tone match and
// then an effect match record live over one shared bridge and cabinet manager. The test knows what
// was done to each channel, so it can tell whether the measures find the boost and the echo.
constexpr double kMatchRealRate = 48000.0;
constexpr double kMatchRealBoostHz = 2000.0;
constexpr double kMatchRealBoostDb = 9.0;
constexpr double kMatchRealEchoMs = 300.0;

// Plucked notes with pauses between phrases, over the strings' whole range, deterministic.
std::vector<float> matchRealPhrase(double seconds) {
    const size_t n = static_cast<size_t>(seconds * kMatchRealRate);
    std::vector<float> out(n, 0.0f);
    const double notes[] = {82.4, 110.0, 146.8, 196.0, 246.9, 329.6, 440.0, 659.3, 880.0, 1318.5};
    std::uint32_t seed = 7;
    // 8 s give 384000 samples. A note starts every 30000 (0.625 s) and sounds for 24000 (0.5 s),
    // which leaves 0.125 s of silence. The loop ends when a whole note no longer fits: 12 notes
    // start, the last at 330000, and the first two pitches come round again.
    for (size_t start = 0, k = 0; start + 24000 < n; start += 30000, ++k) {
        const double f = notes[k % 10];
        for (size_t i = 0; i < 24000; ++i) {
            const double t = static_cast<double>(i) / kMatchRealRate;
            double v = 0;
            // Harmonics fall off as 1/h and stay below 12 kHz, half the Nyquist limit, so none
            // folds back: 82.4 Hz gets 145 of them, 1318.5 Hz gets 9.
            for (int h = 1; h * f < 12000; ++h) v += std::sin(2 * std::numbers::pi * f * h * t) / h;
            // The unsigned product wraps at 32 bits by definition, so the noise repeats exactly on
            // each run. Its top 24 bits become a pick attack within [-0.5, 0.5) over the first 400
            // samples, about 8 ms.
            seed = seed * 1664525u + 1013904223u;
            const double pick = i < 400 ? (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) : 0.0;
            out[start + i] += static_cast<float>(0.15 * (v + pick) * std::exp(-t * 4.0));
        }
    }
    return out;
}

// A peaking boost (RBJ's peaking equaliser).
std::vector<float> matchRealBoost(const std::vector<float>& in) {
    // The root of the linear gain: 10^(9/40) is about 1.68, and at the centre the two alpha terms
    // give its square, 2.82, which is 9 dB. Far from 2000 Hz the gain returns to 0 dB.
    const double a = std::pow(10.0, kMatchRealBoostDb / 40.0);
    const double w = 2 * std::numbers::pi * kMatchRealBoostHz / kMatchRealRate;
    const double alpha = std::sin(w) / (2 * 1.0);
    const double b0 = 1 + alpha * a, b1 = -2 * std::cos(w), b2 = 1 - alpha * a;
    const double a0 = 1 + alpha / a, a1 = -2 * std::cos(w), a2 = 1 - alpha / a;
    std::vector<float> out(in.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const double y = (b0 * in[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
        x2 = x1;
        x1 = in[i];
        y2 = y1;
        y1 = y;
        out[i] = static_cast<float>(y);
    }
    return out;
}

std::vector<float> matchRealEcho(const std::vector<float>& in) {
    const size_t lag = static_cast<size_t>(kMatchRealEchoMs / 1000.0 * kMatchRealRate);
    std::vector<float> out(in);
    // The lag is 14400 samples. Reading from out rather than in feeds each repeat back, so echoes
    // come at 300, 600 and 900 ms with gains of 0.45, 0.2025 and about 0.09.
    for (size_t i = lag; i < out.size(); ++i) out[i] += 0.45f * out[i - lag];
    return out;
}

// Writes a 44-byte header and interleaved 32-bit float samples. The list must not be empty, and no
// channel may be shorter than the first, whose length sets the frame count.
void matchRealWriteWav(const QString& path, const std::vector<std::vector<float>>& channels) {
    const auto put = [](QByteArray& b, std::uint32_t v, int bytes) {
        // Least significant byte first whatever the host's byte order: 48000 is written as 80 BB
        // 00 00.
        for (int i = 0; i < bytes; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::uint32_t count = static_cast<std::uint32_t>(channels.size());
    const std::uint32_t frames = static_cast<std::uint32_t>(channels[0].size());
    QByteArray b("RIFF");
    put(b, 36 + frames * count * 4, 4);
    b.append("WAVEfmt ");
    put(b, 16, 4);
    put(b, 3, 2);
    put(b, count, 2);
    put(b, 48000, 4);
    put(b, 48000 * count * 4, 4);
    put(b, count * 4, 2);
    put(b, 32, 2);
    b.append("data");
    put(b, frames * count * 4, 4);
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (const auto& ch : channels) {
            std::uint32_t raw;
            std::memcpy(&raw, &ch[f], 4);
            put(b, raw, 4);
        }
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(b);
}

// The mean of a curve over [low, high) Hz.
double matchRealBand(const ToneMatchAnalysis& a, const std::vector<double>& curve, double low, double high) {
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < a.frequencies.size() && i < curve.size(); ++i) {
        if (a.frequencies[i] >= low && a.frequencies[i] < high) {
            sum += curve[i];
            ++n;
        }
    }
    // A band without points gives 0 instead of a division by zero.
    return n ? sum / n : 0.0;
}

// A preset without time effects: suspending bypasses the engine's delay, chorus and reverb, as the
// rig setup editor's host does, so the rig's recording carries none.
class MatchRealNoEffects final : public EffectMatchHost {
public:
    explicit MatchRealNoEffects(std::shared_ptr<TavrixEngineBridge> bridge) : bridge_(std::move(bridge)) {}
    EffectMatchParams current() override { return EffectMatchParams::defaults(); }
    void preview(const EffectMatchParams&) override {}
    std::optional<QString> apply(const EffectMatchParams&, bool, bool, bool) override { return std::nullopt; }
    void restore() override {}
    void suspend() override {
        for (const TavrixNodeId node : {TavrixNodeId::delay, TavrixNodeId::chorus, TavrixNodeId::reverb})
            bridge_->setNodeState(node, TavrixNodeState::bypass);
        bridge_->rack80SetEnabled(false);
    }

private:
    std::shared_ptr<TavrixEngineBridge> bridge_;
};

// Only its presence counts. The child must receive it, or it would take the parent's branch and
// start a child of its own.
const char* const kMatchRealMarker = "TAVRIX_MATCH_REAL_CHILD";

// The simulated interface is built from the environment once per process: the cases run in a
// child process that has the generated file as its capture.
TEST(MatchRealEngine, ToneMatchLiftsTheBoostedBandAndEffectMatchFindsTheEcho) {
    if (!qEnvironmentVariableIsSet(kMatchRealMarker)) {
        QTemporaryDir dir;
        const std::vector<float> dry = matchRealPhrase(8.0);
        const QString wav = dir.filePath(QStringLiteral("capture.wav"));
        // The child relies on this channel order: 0 is the rig, 1 the untouched reference, 2 the
        // boosted one and 3 the one with the echo.
        matchRealWriteWav(wav, {dry, dry, matchRealBoost(dry), matchRealEcho(dry)});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromUtf8(kMatchRealMarker), QStringLiteral("1"));
        env.insert(QStringLiteral("TAVRIX_SIM_CAPTURE_WAV"), wav);
        // The effect match records 10 s from an 8 s file, so the capture has to start over.
        env.insert(QStringLiteral("TAVRIX_SIM_CAPTURE_LOOP"), QStringLiteral("1"));
        env.insert(QStringLiteral("TAVRIX_SIM_CAPTURE_PACED"), QStringLiteral("1"));  // a late audio thread hears the phrase later, without gaps
        env.insert(QStringLiteral("TAVRIX_SIM_CAPTURE_CHANNELS"), QStringLiteral("4"));
        // Real time, not faster: with the sanitizers on a loaded machine the audio thread fell behind
        // four times real time, and the capture's overruns left gaps that spoiled the measures.
        env.insert(QStringLiteral("TAVRIX_SIM_SPEED"), QStringLiteral("1"));
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        // The name repeats this test's suite and case, so a rename must change both.
        testing::runTestInChildProcess(QStringLiteral("MatchRealEngine.ToneMatchLiftsTheBoostedBandAndEffectMatchFindsTheEcho"), env,
                                       280000);
        return;
    }
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
    store->load();
    const QString libraryRoot = dir.filePath(QStringLiteral("library"));
    const auto irSource = std::make_shared<ToneLibraryIrSource>(libraryRoot);
    // Must outlive the container below, whose bridge override holds it by reference.
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    {
        ProviderContainer container;
        container.overrideWith(preferenceStoreProvider, [store](ProviderRef&) { return store; });
        container.overrideWith(tavrixEngineBridgeProvider, [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        ProviderSubscription keep = container.watch(tavrixEngineBridgeProvider);
        auto bridge = container.read(tavrixEngineBridgeProvider);
        bridge->prepare();
        bridge->setInputChannel(0);
        ASSERT_TRUE(bridge->startAudio());
        auto cabinets = std::make_shared<TavrixCabinetIrManager>(
            TavrixCabinetIrManager::Options{store, [d = dir.filePath(QStringLiteral("support"))] { return d; }, irSource,
                                            container.read(tavrixCabinetIrLoadsProvider)});
        // Reads the bridge from the container at each call instead of keeping one, so the
        // controllers must not outlive the container.
        const auto bridgeSource = [&container] { return container.read(tavrixEngineBridgeProvider); };
        const QString hex(64, QLatin1Char('a'));
        QString savedPath;
        ToneMatchController tone(EngineToneMatchEngine(bridgeSource, cabinets),
                                 [&](const QString& path, std::function<void(ToneMatchSaveAnswer)> done) {
                                     // Plays the library's part in a save: copies the clone under
                                     // the root given to irSource, named by the id, and answers at
                                     // once with that id. The folder is made first because
                                     // QFile::copy creates none.
                                     savedPath = path;
                                     QDir().mkpath(libraryRoot + QStringLiteral("/convertidos"));
                                     QFile::copy(path, libraryRoot + QStringLiteral("/convertidos/") + hex + QStringLiteral(".wav"));
                                     done({hex, {}});
                                 });
        // The driver names its active channel once the stream runs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tone.guitar() >= 0; }, 10000));
        ASSERT_EQ(tone.engine().inputChannelCount(), 4);
        ASSERT_EQ(tone.guitar(), 0);

        // The same take against the untouched copy and against the boosted one.
        std::vector<ToneMatchAnalysis> takes;
        // takes[0] becomes the untouched reference and takes[1] the boosted one; the checks below
        // count on this order.
        for (const int channel : {1, 2}) {
            SCOPED_TRACE(channel);
            tone.setSource(ToneMatchSource::live);
            tone.setRefChannel(channel);
            tone.setSeconds(4);
            tone.startRecording();
            // The capture starts once the cabinet's name and samples are in.
            ASSERT_TRUE(QTest::qWaitFor([&] { return tone.phase() == ToneMatchPhase::recording || tone.error(); }, 20000));
            // An error ends the wait too, so a failure is reported with its text instead of
            // running into the timeout.
            ASSERT_TRUE(QTest::qWaitFor([&] { return tone.phase() == ToneMatchPhase::result || tone.error(); }, 200000))
                << static_cast<int>(tone.phase());
            ASSERT_EQ(tone.phase(), ToneMatchPhase::result) << tone.error().value_or(QString()).toStdString();
            ASSERT_TRUE(tone.analysis() && tone.analysis()->clonedIr.has_value());
            takes.push_back(*tone.analysis());
        }
        // The 300-700 Hz band serves as the zero line, so a plain level difference between rig and
        // reference cancels out. Subtracting the untouched take then removes what the measurement
        // gives for equal signals. More than 4 must remain of the 9 dB applied.
        const auto lift = [&](const ToneMatchAnalysis& a) {
            return matchRealBand(a, a.targetCurve, 1600, 2500) - matchRealBand(a, a.targetCurve, 300, 700);
        };
        EXPECT_GT(lift(takes[1]) - lift(takes[0]), 4.0) << "the correction lifts the boosted band";

        tone.save(QStringLiteral("Real/boost"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tone.phase() == ToneMatchPhase::saved || tone.error(); }, 20000));
        ASSERT_EQ(tone.phase(), ToneMatchPhase::saved) << tone.error().value_or(QString()).toStdString();
        QFile clone(savedPath);
        ASSERT_TRUE(clone.open(QIODevice::ReadOnly));
        // Offset 36 is where the chunk after a 16-byte fmt chunk begins: 12 bytes of RIFF header
        // plus 24. The explicit length of 16 is needed because the literal contains zero bytes, at
        // which a plain C string would end.
        EXPECT_EQ(clone.readAll().mid(36, 16), QByteArray("txtm\x08\0\0\0KEEPLVL1", 16));
        // Exact float equality: saving may neither rescale nor round the samples.
        EXPECT_EQ(ToneMatchWav::read(savedPath).samples, *takes[1].clonedIr);
        tone.close();
        tone.dispose();

        EffectMatchController effects(EngineToneMatchEngine(bridgeSource, cabinets), std::make_shared<MatchRealNoEffects>(bridge));
        effects.setSource(EffectMatchSource::live);
        effects.setRefChannel(3);
        effects.setSeconds(10);
        effects.startRecording();
        ASSERT_TRUE(QTest::qWaitFor([&] { return effects.phase() == EffectMatchPhase::result || effects.error(); }, 250000));
        ASSERT_EQ(effects.phase(), EffectMatchPhase::result) << effects.error().value_or(QString()).toStdString();
        EXPECT_TRUE(effects.analysis()->params.delayOn) << effects.analysis()->message.toStdString();
        // Accepts 285 to 315 ms; the echo's strength is not checked.
        EXPECT_NEAR(effects.analysis()->params.delayTimeMs, kMatchRealEchoMs, 15.0);
        effects.close();
        effects.dispose();
        bridge->stopAudio();
        TavrixCabinetIrManager::waitForIdle(container);
    }
    // Events left over from the objects destroyed above run while the store is alive, and the
    // flush comes before dir is removed.
    testing::spinEventLoop();
    store->flush();
}

}  // namespace
}  // namespace tavrix
