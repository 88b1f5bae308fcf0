/*
 * Runs six drive models through one common interface, so that the same checks can loop over model
 * ids. A test fills in plain control values, turns them into ramps, prepares a rig and pushes a
 * signal through it; the rig's adapter hands its model just the ramps that model takes. Filter and
 * envelope state lives in the rig and control state in the ramps, so repeated runs with the same
 * pair continue one signal. The checks cover reduction laws, bounds, recovery from bad samples,
 * small-signal slopes and untouched buffer regions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "drive_test_support.h"
#include "nodes/drive_models/clip_drives.h"
#include "nodes/drive_models/santo_drive.h"

namespace tavrix::dsp::nodes {
namespace {

using testing::DriveBlock;
using testing::runBlocks;
using testing::sine;

// Starting values for a test, which overrides just the controls it is about. They are copied into
// ramps, so changing them after the ramps are built has no effect.
struct Controls {
    float drive = 3.0f, output = 1.0f, tone = 0.5f, presence = 0.0f, midFocus = 0.0f, tight = 0.0f, more = 0.0f;
};

// The models take ramps by reference and hold no control values of their own here. No test in this
// group sets a new target, so the controls stay at their initial values throughout.
struct Ramps {
    LinearRamp drive, output, tone, presence, midFocus, tight, more;
    explicit Ramps(const Controls& k) {
        drive.reset(k.drive, 1);
        output.reset(k.output, 1);
        tone.reset(k.tone, 1);
        presence.reset(k.presence, 1);
        midFocus.reset(k.midFocus, 1);
        tight.reset(k.tight, 1);
        more.reset(k.more, 1);
    }
};

// One drive model of ids 1..6 behind a uniform face, with the ramps each model is handed.
class Rig {
public:
    // Needed because rigs are destroyed through a std::unique_ptr to this base.
    virtual ~Rig() = default;
    virtual void prepare(const AudioConfig& c) = 0;
    virtual void process(AudioBufferView& v, Ramps& r) = 0;
};

// Owns a model M and a callable F that maps the full set of ramps to the arguments of M's process,
// whose lists differ between models.
template <class M, class F>
class RigOf final : public Rig {
public:
    explicit RigOf(F f) : f_(f) {}
    void prepare(const AudioConfig& c) override { model.prepare(c); }
    void process(AudioBufferView& v, Ramps& r) override { f_(model, v, r); }
    M model;

private:
    F f_;
};

// M is named by the caller while F is deduced, since the type of a lambda cannot be written out.
template <class M, class F>
std::unique_ptr<Rig> rigOf(F f) {
    return std::make_unique<RigOf<M, F>>(f);
}

// Returns a fresh rig that must be prepared before use. Ids 1 to 5 have their own case; 6, and any
// other number, gives modernLead, so a wrong id does not fail here.
std::unique_ptr<Rig> makeRig(int id) {
    switch (id) {
        case 1:
            return rigOf<TsProDrive>([](TsProDrive& m, AudioBufferView& v, Ramps& r) {
                m.process(v, r.drive, r.output, r.tone, r.presence, r.midFocus, r.tight);
            });
        case 2:
            return rigOf<SantoDrive>([](SantoDrive& m, AudioBufferView& v, Ramps& r) {
                m.process(v, r.drive, r.output, r.tone, r.presence, r.midFocus, r.tight, r.more);
            });
        case 3:
            return rigOf<VexloDrive>([](VexloDrive& m, AudioBufferView& v, Ramps& r) {
                m.process(v, r.drive, r.output, r.tone, r.presence, r.more);
            });
        case 4:
            return rigOf<IceDrive>([](IceDrive& m, AudioBufferView& v, Ramps& r) {
                m.process(v, r.drive, r.output, r.tone, r.presence, r.midFocus, r.tight);
            });
        case 5:
            return rigOf<AcLeadDrive>([](AcLeadDrive& m, AudioBufferView& v, Ramps& r) {
                m.process(v, r.drive, r.output, r.tone, r.presence, r.midFocus);
            });
        default:
            return rigOf<ModernLeadDrive>([](ModernLeadDrive& m, AudioBufferView& v, Ramps& r) {
                m.process(v, r.drive, r.output, r.tone, r.presence, r.tight, r.more);
            });
    }
}

// Indexed by model id for trace messages. Entry 0 keeps the indices aligned; the loops start at 1.
const char* kNames[7] = {"legacy", "tsPro", "santo", "vexlo", "ice", "acLead", "modernLead"};

// Feeds `in` to the channels in blocks and returns the first channel, with the second going to
// `out1` when it is given. State is not reset between calls.
std::vector<float> run(Rig& rig, Ramps& ramps, const std::vector<float>& in, int channels = 2, int block = 256,
                       std::vector<float>* out1 = nullptr) {
    return runBlocks(in, channels, block, [&](AudioBufferView& v) { rig.process(v, ramps); }, out1);
}

// Averages the second half, which skips the filters' settling and gives the level of a held DC
// input. The sum is kept in double so that thousands of small terms do not lose precision. An
// empty vector would give NaN.
float settledMean(const std::vector<float>& y) {
    double s = 0.0;
    const size_t from = y.size() / 2;
    for (size_t i = from; i < y.size(); ++i) s += y[i];
    return static_cast<float>(s / double(y.size() - from));
}

// Each law maps an envelope level in dB and the `more` control to a reduction in dB. The table
// shows that `more` raises the ceiling for vexlo (4 to 7) and modernLead (5 to 7) and leaves the
// other three alone.
TEST(DriveModels, ReductionLawThresholdsAndCeilings) {
    struct Row {
        const char* model;
        float (*law)(float, float);
        float threshold;  // envelope dB at and below which nothing is reduced
        float ceiling;    // at more 0
        float ceilingMore1;
    };
    const Row rows[] = {
        {"tsPro", &TsProDrive::reductionDb, -60.0f, 3.0f, 3.0f},
        {"vexlo", &VexloDrive::reductionDb, -61.111f, 4.0f, 7.0f},
        {"ice", &IceDrive::reductionDb, -55.556f, 4.0f, 4.0f},
        {"acLead", &AcLeadDrive::reductionDb, -58.333f, 2.5f, 2.5f},
        {"modernLead", &ModernLeadDrive::reductionDb, -60.0f, 5.0f, 7.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.model);
        EXPECT_EQ(r.law(-100.0f, 0.0f), 0.0f);
        // The small margins around the threshold allow for table values rounded to three decimals.
        // Testing just below it at `more` 1 shows that the control does not make reduction start
        // earlier.
        EXPECT_EQ(r.law(r.threshold - 0.01f, 1.0f), 0.0f);
        EXPECT_GT(r.law(r.threshold + 0.2f, 0.0f), 0.0f);
        EXPECT_FLOAT_EQ(r.law(0.0f, 0.0f), r.ceiling);
        EXPECT_FLOAT_EQ(r.law(0.0f, 1.0f), r.ceilingMore1);
    }
}

TEST(DriveModels, FiniteAndBoundedForHugeAndNanInputAndRecoverAfterIt) {
    const AudioConfig cfg{48000.0, 256, 2};
    for (int id = 1; id <= 6; ++id) {
        SCOPED_TRACE(kNames[id]);
        for (float more : {0.0f, 1.0f}) {
            auto rig = makeRig(id);
            rig->prepare(cfg);
            Controls k;
            k.drive = 15.0f;
            k.more = more;
            k.tone = 1.0f;
            k.presence = 1.0f;
            Ramps ramps(k);
            // The four sections start on multiples of 256 frames, so the NaN and infinity sections
            // fill whole blocks: frames 2048 to 2303 and 3328 to 3583. Anything that survives them
            // must come from the model's stored state.
            std::vector<float> in = sine(220.0, 1e3, 2048);
            in.insert(in.end(), 256, std::numeric_limits<float>::quiet_NaN());
            in.insert(in.end(), 1024, -1e3f);
            in.insert(in.end(), 256, std::numeric_limits<float>::infinity());
            std::vector<float> out1;
            const std::vector<float> out = run(*rig, ramps, in, 2, 256, &out1);
            ASSERT_TRUE(testing::allFinite(out));
            ASSERT_TRUE(testing::allFinite(out1));
            // Every curve is bounded by 1 before the anti-alias and tone sections; the treble
            // shelves at full tone and presence add up to 10 dB, plus the overshoot of a clipped
            // wave. santo's knee holds it at 1 (1 itself once tanh rounds to 1 in float).
            if (id == 2) {
                EXPECT_LE(testing::peakAbs(out), 1.0f) << "more " << more;
            } else {
                // 10 dB is a factor of 3.16, so a limit of 6 leaves a factor of about 1.9 for
                // overshoot.
                EXPECT_LT(testing::peakAbs(out), 6.0f) << "more " << more;
            }

            // Same rig and ramps, straight after the infinite block, so this fails if a filter or
            // envelope has kept a non-finite value. The level is measured from frame 1024 to give
            // the envelopes time to come back.
            const std::vector<float> after = run(*rig, ramps, sine(440.0, 0.3, 2048));
            ASSERT_TRUE(testing::allFinite(after));
            EXPECT_GT(testing::peakAbs(after, 1024), 0.05f) << "more " << more;
        }
    }
}

TEST(DriveModels, HardDrivenKneesApproachButStayBelowOne) {
    // acLead and ice are flat at DC with these settings, so a held DC level shows the curve.
    struct Row {
        int id;
        float tight;
    };
    // ice needs tight at 1, because its shelf cuts lows below that; acLead is not handed the tight
    // ramp at all.
    for (const Row& r : {Row{5, 0.0f}, Row{4, 1.0f}}) {
        SCOPED_TRACE(kNames[r.id]);
        // Both polarities are run because a curve may treat its halves differently; multiplying by
        // the sign lets one pair of bounds serve both.
        for (float sign : {1.0f, -1.0f}) {
            auto rig = makeRig(r.id);
            rig->prepare({48000.0, 256, 2});
            Controls k;
            k.drive = 15.0f;
            k.tight = r.tight;
            Ramps ramps(k);
            const float y = settledMean(run(*rig, ramps, std::vector<float>(4096, sign * 1e3f)));
            EXPECT_GT(sign * y, 0.99f);
            // ice reaches 1 itself once atan rounds to pi/2 in float; the filters add rounding.
            EXPECT_LE(sign * y, 1.0f + 1e-5f);
        }
    }
}

TEST(DriveModels, AcLeadSmallSignalSlopesAreAsymmetric) {
    // Quiet input: no reduction, slope 1.5 d on the positive half and 0.8 d on the negative one.
    const float d = 2.0f, x = 1e-4f;
    for (float sign : {1.0f, -1.0f}) {
        auto rig = makeRig(5);
        rig->prepare({48000.0, 256, 1});
        Controls k;
        k.drive = d;
        Ramps ramps(k);
        const float y = settledMean(run(*rig, ramps, std::vector<float>(4096, sign * x), 1));
        const float slope = (sign > 0 ? 1.5f : 0.8f) * d;
        EXPECT_NEAR(y / (sign * x), slope, slope * 0.002f);
    }
}

TEST(DriveModels, IceTightShelfCutsFourDbAtTightZeroAndIsFlatAtOne) {
    float gain[2];
    for (int t = 0; t < 2; ++t) {
        auto rig = makeRig(4);
        rig->prepare({48000.0, 256, 1});
        Controls k;
        k.drive = 1.0f;
        k.tight = static_cast<float>(t);
        Ramps ramps(k);
        // A held level of 1e-4 stays below ice's reduction threshold and in the straight part of
        // the curve, so output over input is the gain at DC.
        gain[t] = settledMean(run(*rig, ramps, std::vector<float>(9600, 1e-4f), 1)) / 1e-4f;
    }
    // The small-signal slope of the atan curve is 2/pi x 1.6.
    EXPECT_NEAR(gain[1], 0.63661975f * 1.6f, 1e-3f);
    // Dividing the two gains cancels the curve's slope and leaves the shelf alone: about 0.643 /
    // 1.019, which is -4 dB.
    EXPECT_NEAR(20.0f * std::log10(gain[0] / gain[1]), -4.0f, 0.02f);
}

TEST(DriveModels, SantoKneeKeepsPeaksBelowOneWithMoreAtFull) {
    auto rig = makeRig(2);
    rig->prepare({48000.0, 256, 2});
    Controls k;
    k.drive = 20.0f;
    k.more = 1.0f;
    k.output = 1.0f;
    Ramps ramps(k);
    const std::vector<float> out = run(*rig, ramps, sine(150.0, 0.5, 9600));
    const float peak = testing::peakAbs(out, 4800);
    // Equality is allowed because tanh can round to 1 in float. The lower bound makes sure the
    // knee, which begins at 0.94, was reached at all.
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.94f);  // the +12 dB of `more` drives it into the knee
}

TEST(DriveModels, SantoLevelerFollowsChannelZeroLevel) {
    // At 8 kHz the 300 ms / 900 ms leveler settles quickly in samples.
    for (float levelDb : {-40.0f, -20.0f, 0.0f}) {
        SantoDrive santo;
        santo.prepare({8000.0, 256, 2});
        Ramps ramps(Controls{});
        DriveBlock b(2, 256);
        const float a = std::pow(10.0f, levelDb / 20.0f);
        // 150 blocks are 38400 frames. At 8 kHz the 300 ms attack is 2400 frames, so 16 time
        // constants pass and a 100 dB gap shrinks to about 1e-5 dB, far inside the tolerance.
        for (int blk = 0; blk < 150; ++blk) {
            // Refilled for each block because process writes its output over the input; otherwise
            // the leveler would follow its own result.
            std::fill_n(b[0], 256, a);
            std::fill_n(b[1], 256, 0.0f);  // channel 1's leveler follows channel 0 too
            AudioBufferView v = b.view();
            santo.process(v, ramps.drive, ramps.output, ramps.tone, ramps.presence, ramps.midFocus, ramps.tight,
                          ramps.more);
        }
        EXPECT_NEAR(santo.levelerDb(0), levelDb, 0.05f);
        EXPECT_NEAR(santo.levelerDb(1), levelDb, 0.05f);
    }
}

TEST(DriveModels, MonoViewsAndOversizedBlocksLeaveTheRestUntouched) {
    for (int id = 1; id <= 6; ++id) {
        SCOPED_TRACE(kNames[id]);
        auto rig = makeRig(id);
        rig->prepare({48000.0, 64, 2});
        Ramps ramps(Controls{});
        const std::vector<float> ref = sine(700.0, 0.4, 100);
        DriveBlock b(3, 100);
        for (int c = 0; c < 3; ++c) b.set(c, ref);
        AudioBufferView mono = b.view();
        // Narrows the view while the buffer keeps three channels, so a model that ignores the
        // count would change channel 1 or 2.
        mono.channelCount = 1;
        rig->process(mono, ramps);
        EXPECT_EQ(b.channel(1), ref);
        EXPECT_EQ(b.channel(2), ref);
        for (int i = 64; i < 100; ++i) ASSERT_EQ(b[0][i], ref[static_cast<size_t>(i)]) << i;

        // Identical channels of a stereo view come out identical.
        auto stereoRig = makeRig(id);
        stereoRig->prepare({48000.0, 256, 2});
        Ramps r2(Controls{});
        std::vector<float> right;
        const std::vector<float> left = run(*stereoRig, r2, sine(700.0, 0.4, 1024), 2, 256, &right);
        EXPECT_EQ(left, right);
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
