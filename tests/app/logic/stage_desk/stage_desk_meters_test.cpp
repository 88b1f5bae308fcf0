// The Stage Desk's live meters, the ASIO buffer choices and the slider scales.
#include "features/stage_desk/application/stage_desk_meters.h"
#include "features/stage_desk/application/stage_desk_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using ::testing::ElementsAre;

// Builds one reading. An empty clips list becomes one false per level, counted on r.levels because
// levels has already been moved from by then.
StageMeterReading reading(std::vector<double> levels, std::vector<bool> clips = {}, qint64 beat = 0, int inBar = 0) {
    StageMeterReading r;
    r.levels = std::move(levels);
    r.clips = clips.empty() ? std::vector<bool>(r.levels.size(), false) : std::move(clips);
    r.beatCount = beat;
    r.beatInBar = inBar;
    return r;
}

// One full-scale tick and then silence separates the two decay rates: the level falls from 1.0 to
// 0.771, shown as 20·log10(0.771) = -2.3 dB, while the hold falls to 0.952, shown as -0.4 dB. The
// signature joins these texts with the clip and beat marks.
TEST(StageDeskMetersTest, LevelAndHoldFallAtTheirOwnRates) {
    StageDeskMeters m;
    m.reset(1);
    EXPECT_TRUE(m.tick(reading({1.0})));
    EXPECT_EQ(m.signature(), QStringLiteral("0.00.0|-b0"));
    m.tick(reading({0.0}));
    EXPECT_EQ(m.signature(), QStringLiteral("-2.3-0.4|-b0"));
    EXPECT_DOUBLE_EQ(m.level(0), 0.771);
    EXPECT_DOUBLE_EQ(m.hold(0), 0.952);
}

TEST(StageDeskMetersTest, ClipShowsForEighteenTicksAndStaysOnWhileReported) {
    StageDeskMeters m;
    m.reset(2);
    m.tick(reading({0.5, 0.5}, {true, false}));
    // Starts at 1 for the tick that reported the clip, so 17 of the 30 silent ticks that follow
    // must still show it.
    int shown = 1;
    for (int i = 0; i < 30; ++i) {
        m.tick(reading({0, 0}));
        if (m.clipShown(0)) ++shown;
        EXPECT_FALSE(m.clipShown(1));
    }
    EXPECT_EQ(shown, 18);
    for (int i = 0; i < 30; ++i) {
        m.tick(reading({0, 0}, {true, false}));
        EXPECT_TRUE(m.clipShown(0));
    }
}

// A linear 2.0 is 6.0 dB and sits at the top position. 0.0005 is about -66 dB, which shownDb holds
// at -61.0 and valueText calls below -60; 0.0000005, about -126 dB, counts as no signal.
TEST(StageDeskMetersTest, ShownTexts) {
    EXPECT_EQ(StageDeskMeters::shownDb(2.0), QStringLiteral("6.0"));
    EXPECT_EQ(StageDeskMeters::shownDb(0.0000005), QStringLiteral("-"));
    EXPECT_EQ(StageDeskMeters::shownDb(0.0000001 * 5), QStringLiteral("-"));
    EXPECT_EQ(StageDeskMeters::shownDb(0.0005), QStringLiteral("-61.0"));
    EXPECT_EQ(StageDeskMeters::valueText(2.0, false), QStringLiteral("  6.0 dBFS"));
    EXPECT_DOUBLE_EQ(StageDeskMeters::position(2.0), 1.0);
    EXPECT_EQ(StageDeskMeters::valueText(0.0000005, false), QStringLiteral("  -inf dBFS"));
    EXPECT_EQ(StageDeskMeters::valueText(0.0005, false), QStringLiteral("  < -60 dBFS"));
    EXPECT_EQ(StageDeskMeters::valueText(0.5, true), QStringLiteral("  TETO"));
    EXPECT_DOUBLE_EQ(StageDeskMeters::position(0.001), 0.0);
}

TEST(StageDeskMetersTest, BeatLightsForTwoTicksAndSettledMetersStopChanging) {
    StageDeskMeters m;
    m.reset(8);
    const std::vector<double> steady(8, 0.25);
    m.tick(reading(steady, {}, 5, 2));
    EXPECT_EQ(m.beatFlash(), 2);
    EXPECT_EQ(m.beatInBar(), 2);
    // The beat count is still 5, so no new flash starts: the flash runs down from 2 to 1, and the
    // bar position stays at 2 although this reading says 3.
    m.tick(reading(steady, {}, 5, 3));
    EXPECT_EQ(m.beatFlash(), 1);
    EXPECT_EQ(m.beatInBar(), 2);
    m.tick(reading(steady, {}, 5, 3));
    EXPECT_EQ(m.beatFlash(), 0);
    // Steady levels: the hold settles at the level, and then nothing changes any more.
    for (int i = 0; i < 200; ++i) m.tick(reading(steady, {}, 5, 3));
    const int changes = m.changes();
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(m.tick(reading(steady, {}, 5, 3)));
    EXPECT_EQ(m.changes(), changes);
    // More levels read than slots: the extra ones are ignored.
    m.reset(1);
    m.tick(reading({0.5, 0.9}));
    EXPECT_EQ(m.channels(), 1);
}

TEST(StageDeskMetersTest, BufferChoices) {
    EXPECT_THAT(stageBufferChoices(std::nullopt), ElementsAre(32, 48, 64, 96, 128, 192, 256, 512));
    TavrixAsioInfo info;
    info.min = 64;
    info.max = 512;
    // A granularity of -1 means sizes that double from the minimum, so 64 to 512 gives four
    // choices.
    info.granularity = -1;
    info.preferred = 256;
    EXPECT_THAT(stageBufferChoices(info), ElementsAre(64, 128, 256, 512));
    // The granularity is still -1 here, and doubling from zero would never advance, so the list
    // must come back empty.
    info.min = 0;
    EXPECT_TRUE(stageBufferChoices(info).empty());
    info.min = 64;
    // With a granularity of zero there is no step to walk by, and the preferred size is the one
    // choice left.
    info.granularity = 0;
    EXPECT_THAT(stageBufferChoices(info), ElementsAre(256));
    info.granularity = 64;
    EXPECT_THAT(stageBufferChoices(info), ElementsAre(64, 128, 192, 256, 320, 384, 448, 512));
    info.min = 1;
    info.max = 100000;
    info.granularity = 1;
    // Steps of one from 1 to 100000 would give 100000 choices; the list is capped at 64.
    EXPECT_EQ(stageBufferChoices(info).size(), 64u);
}

// 144 frames at 48000 Hz last 3.0 ms. A sample rate of zero must print 0.0 ms instead of dividing
// by it.
TEST(StageDeskMetersTest, DriverLine) {
    TavrixStageInfo info;
    info.mode = QStringLiteral("EXCLUSIVO");
    info.sampleRate = 48000;
    info.periodFrames = 144;
    EXPECT_EQ(stageDriverText(info), QStringLiteral("WASAPI exclusivo  ·  48000 Hz  ·  período 144 amostras (3.0 ms)"));
    info.mode = QStringLiteral("ASIO");
    info.sampleRate = 0;
    EXPECT_EQ(stageDriverText(info), QStringLiteral("ASIO  ·  0 Hz  ·  buffer 144 amostras (0.0 ms)"));
}

// Decibel sliders move in half-decibel steps, so -40 to 6 has 46 / 0.5 = 92. With the third field
// true, step 0 is an off value of -100; with it false, step 0 is the minimum itself and lower
// values read as the minimum.
TEST(StageDeskValuesTest, SliderScales) {
    const StageDbScale guitar{-40, 6, true};
    EXPECT_EQ(guitar.steps(), 92);
    EXPECT_EQ(guitar.valueAt(0), -100);
    EXPECT_EQ(guitar.text(-100), QStringLiteral("desl."));
    EXPECT_EQ(guitar.text(-60), QStringLiteral("desl."));
    EXPECT_EQ(guitar.positionOf(-60), 0);
    EXPECT_EQ(guitar.valueAt(1), -39.5);
    EXPECT_EQ(guitar.text(1.5), QStringLiteral("+1.5 dB"));
    const StageDbScale level{-40, 6, false};
    EXPECT_EQ(level.valueAt(0), -40);
    EXPECT_EQ(level.text(-60), QStringLiteral("-40.0 dB"));
    EXPECT_EQ(level.text(0), QStringLiteral("0.0 dB"));

    // Frequency sliders use a position from 0 to 1, and the two flags choose which end means off.
    // Off is 0 Hz at either end, so the high cut must map 0 to position 1.0.
    const StageHzScale lowCut{20, 400, true, false};
    EXPECT_EQ(lowCut.valueAt(0), 0);
    EXPECT_EQ(lowCut.text(0), QStringLiteral("desl."));
    EXPECT_EQ(lowCut.valueAt(1), 400);
    EXPECT_EQ(lowCut.text(120), QStringLiteral("120 Hz"));
    const StageHzScale highCut{2000, 20000, false, true};
    EXPECT_EQ(highCut.valueAt(1), 0);
    EXPECT_DOUBLE_EQ(highCut.positionOf(0), 1.0);
    EXPECT_EQ(highCut.text(0), QStringLiteral("desl."));
    EXPECT_EQ(highCut.text(8000), QStringLiteral("8.0 kHz"));
    EXPECT_EQ(highCut.valueAt(0), 2000);
    const StageHzScale mid{200, 8000, false, false};
    // Positions are logarithmic: ln(1000 / 200) / ln(8000 / 200) is about 0.44. The way back is
    // compared exactly, with no tolerance for a tail left by the logarithm.
    EXPECT_NEAR(mid.positionOf(1000), std::log(5.0) / std::log(40.0), 1e-12);
    EXPECT_EQ(mid.valueAt(mid.positionOf(1000)), 1000);

    EXPECT_EQ(stageTempoText(120), QStringLiteral("120 BPM"));
    EXPECT_EQ(stageTempoText(97.5), QStringLiteral("97.5 BPM"));
}

}  // namespace
}  // namespace tavrix
