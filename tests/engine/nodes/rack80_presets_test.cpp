/*
 * Checks the fifteen factory presets, the defaults of a fresh settings object and the start preset
 * against expected values. The preset values sit in four text tables; parseRows splits each into
 * trimmed text cells, and small converters turn a cell into a number, an index, a flag or a bare
 * string. The leading cells of a row pick the preset, and for taps also the tap, so rows may come
 * in any order while the columns may not move. Taps without a row are collected along the way and
 * must be switched off.
 */
#include "nodes/rack80_presets.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "engine/nodes/rack_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using rack_test::rack80FactoryPresets;

// The factory tables as published, one row per line (cells between '|', minus signs as U+2212).
constexpr const char* kNameRows = R"(
| 0 | "01_circular_80" | "Circular 80" | "Difusao" |
| 1 | "02_pan_delay_80" | "Pan Delay 80" | "Mix" |
| 2 | "03_circular_pan_80" | "Circular + Pan 80" | "Difusao" |
| 3 | "04_dotted_8ths_80" | "Dotted 8ths 80" | "Repeticoes" |
| 4 | "05_tape_echo_80" | "Tape Echo 80" | "Escurecer" |
| 5 | "06_la_lead_80" | "L.A. Lead 80" | "Ducking" |
| 6 | "07_duck_lead_80" | "Duck Lead 80" | "Sensibilidade" |
| 7 | "08_ping_pong_80" | "Ping-Pong 80" | "Repeticoes" |
| 8 | "09_chorus_hall_80" | "Chorus + Hall 80" | "Chorus" |
| 9 | "10_concert_hall_80" | "Concert Hall 80" | "Decay" |
| 10 | "11_plate_80" | "Plate 80" | "Decay" |
| 11 | "12_lead_delay_hall_80" | "Lead Delay + Hall 80" | "Ducking" |
| 12 | "13_ambient_hall_80" | "Ambient Hall 80" | "Mix" |
| 13 | "14_studio_lead_80" | "Studio Lead 80" | "Mix" |
| 14 | "15_meditation_clean_80" | "Meditation Clean 80" | "Mix" |
)";
// Columns: preset, tap, time, level, pan, own feedback, cross feedback, low cut, high cut,
// modulation depth, modulation phase. Only taps in use have a row; presets 9 and 10 have none, so
// all six of their taps are expected to be off. The unit in the time cell must stay, because it
// decides which field is compared.
constexpr const char* kTapRows = R"(
| 0 | 0 | 888 ms | 0 | 0 | 30 | 0 | 0 | 0 | 0 | 0 |
| 0 | 1 | 584 ms | −6 | 0 | 0 | 0 | 0 | 0 | 0 | 0 |
| 0 | 2 | 292 ms | −6 | 50 | 0 | 0 | 0 | 0 | 0 | 0 |
| 1 | 3 | 768 ms | −9 | −50 | 31 | 0 | 0 | 0 | 0 | 0 |
| 1 | 4 | 376 ms | 0 | 50 | 0 | 0 | 0 | 0 | 0 | 0 |
| 2 | 0 | 888 ms | 0 | 0 | 30 | 0 | 0 | 0 | 0 | 0 |
| 2 | 1 | 584 ms | −6 | 0 | 0 | 0 | 0 | 0 | 0 | 0 |
| 2 | 2 | 292 ms | −6 | 50 | 0 | 0 | 0 | 0 | 0 | 0 |
| 2 | 3 | 768 ms | −9 | −50 | 31 | 0 | 0 | 0 | 0 | 0 |
| 2 | 4 | 376 ms | 0 | 50 | 0 | 0 | 0 | 0 | 0 | 0 |
| 3 | 0 | 0.75 beat | 0 | −35 | 38 | 0 | 180 | 4500 | 0 | 0 |
| 3 | 3 | 1 beat | −3 | 35 | 26 | 0 | 180 | 3800 | 0 | 0 |
| 4 | 0 | 1 beat | 0 | −12 | 48 | 0 | 220 | 2800 | 0.35 | 0 |
| 4 | 3 | 1 beat | −1 | 12 | 46 | 0 | 220 | 2600 | 0.35 | 0.5 |
| 5 | 0 | 410 ms | 0 | −50 | 20 | 12 | 150 | 5000 | 1.2 | 0 |
| 5 | 3 | 530 ms | 0 | 50 | 20 | 12 | 150 | 5000 | 1.2 | 0.5 |
| 6 | 0 | 0.75 beat | 0 | −50 | 36 | 0 | 160 | 5500 | 2 | 0 |
| 6 | 3 | 0.5 beat | 0 | 50 | 36 | 0 | 160 | 5500 | 2 | 0.25 |
| 7 | 0 | 0.5 beat | 0 | −50 | 0 | 50 | 170 | 4000 | 0 | 0 |
| 7 | 3 | 0.5 beat | 0 | 50 | 0 | 50 | 170 | 4000 | 0 | 0 |
| 8 | 0 | 8.3 ms | −7 | −50 | 0 | 0 | 120 | 9000 | 1.6 | 0 |
| 8 | 1 | 11.7 ms | −7 | −20 | 0 | 0 | 120 | 9000 | 1.95 | 1/6 |
| 8 | 2 | 15.1 ms | −7 | 10 | 0 | 0 | 120 | 9000 | 2.3 | 1/3 |
| 8 | 3 | 9.1 ms | −7 | 50 | 0 | 0 | 120 | 9000 | 2.65 | 0.5 |
| 8 | 4 | 13.3 ms | −7 | 20 | 0 | 0 | 120 | 9000 | 3 | 2/3 |
| 8 | 5 | 17.9 ms | −7 | −10 | 0 | 0 | 120 | 9000 | 3.35 | 5/6 |
| 11 | 0 | 410 ms | 0 | −50 | 20 | 12 | 150 | 5000 | 1.2 | 0 |
| 11 | 3 | 530 ms | 0 | 50 | 20 | 12 | 150 | 5000 | 1.2 | 0.5 |
| 12 | 0 | 1.5 beat | −2 | −45 | 42 | 10 | 200 | 3800 | 2.5 | 0 |
| 12 | 3 | 1 beat | −2 | 45 | 42 | 10 | 200 | 3800 | 2.5 | 0.5 |
| 13 | 0 | 290 ms | 0 | −50 | 0 | 14 | 120 | 8000 | 1.2 | 0 |
| 13 | 1 | 580 ms | −3 | 30 | 20 | 0 | 120 | 7500 | 1.2 | 0.33 |
| 13 | 2 | 120 ms | −11 | 5 | 0 | 0 | 150 | 8000 | 0.8 | 0.66 |
| 13 | 3 | 410 ms | 0 | 50 | 0 | 14 | 120 | 8000 | 1.2 | 0.5 |
| 13 | 4 | 700 ms | −2 | 50 | 22 | 0 | 120 | 7500 | 1.2 | 0.83 |
| 13 | 5 | 220 ms | −7 | 25 | 0 | 0 | 150 | 8000 | 0.8 | 0.16 |
| 14 | 0 | 375 ms | −6 | −50 | 30 | 10 | 150 | 6000 | 1 | 0 |
| 14 | 1 | 11.7 ms | −2 | −50 | 0 | 0 | 120 | 9000 | 2.2 | 0 |
| 14 | 2 | 15.1 ms | −3 | −35 | 0 | 0 | 120 | 9000 | 2.6 | 0.25 |
| 14 | 3 | 500 ms | −6 | 50 | 30 | 10 | 150 | 6000 | 1 | 0.5 |
| 14 | 4 | 13.3 ms | −2 | 50 | 0 | 0 | 120 | 9000 | 2.2 | 0.5 |
| 14 | 5 | 17.9 ms | −3 | 35 | 0 | 0 | 120 | 9000 | 2.6 | 0.75 |
)";
// Columns: preset, left input, right input, diffusion, LFO rate, duck depth, duck threshold, duck
// release, delay mix, lo-fi, reverb on, delay into reverb, reverb mix. The cells are read by
// position, so a new column belongs at the end unless the row indices in the test move with it.
constexpr const char* kGlobalRows = R"(
| 0 | 0 | −96 | 42 | 0 | 0 | −40 | 400 | 0.45 | no | no | yes | 0.25 |
| 1 | −96 | 0 | 0 | 0 | 0 | −40 | 400 | 0.45 | no | no | yes | 0.25 |
| 2 | 0 | 0 | 42 | 0 | 0 | −40 | 400 | 0.38 | no | no | yes | 0.25 |
| 3 | 0 | 0 | 10 | 0 | 0 | −40 | 400 | 0.42 | no | no | yes | 0.25 |
| 4 | 0 | 0 | 15 | 0.7 | 0 | −40 | 400 | 0.42 | yes | no | yes | 0.25 |
| 5 | 0 | 0 | 20 | 0.9 | 9 | −38 | 350 | 0.5 | no | no | yes | 0.25 |
| 6 | 0 | 0 | 0 | 0.5 | 14 | −42 | 600 | 0.6 | no | no | yes | 0.25 |
| 7 | 0 | −96 | 0 | 0 | 0 | −40 | 400 | 0.45 | no | no | yes | 0.25 |
| 8 | 0 | 0 | 0 | 0.55 | 0 | −40 | 400 | 0.55 | no | yes | no | 0.16 |
| 9 | 0 | 0 | 0 | 0 | 0 | −40 | 400 | 0.35 | no | yes | no | 0.32 |
| 10 | 0 | 0 | 0 | 0 | 0 | −40 | 400 | 0.35 | no | yes | no | 0.28 |
| 11 | 0 | 0 | 20 | 0.9 | 9 | −38 | 350 | 0.5 | no | yes | yes | 0.2 |
| 12 | 0 | 0 | 45 | 0.35 | 0 | −40 | 400 | 0.4 | no | yes | yes | 0.3 |
| 13 | 0 | 0 | 30 | 0.8 | 0 | −38 | 400 | 0.23 | no | yes | yes | 0.12 |
| 14 | 0 | 0 | 20 | 0.9 | 0 | −38 | 400 | 0.9 | no | yes | yes | 0.7 |
)";
// Columns: preset, decay, bass multiplier, crossover, damping, pre-delay, size, diffusion,
// bandwidth, modulation rate, modulation depth, width, freeze. Presets 0 to 7 have the reverb off
// in kGlobalRows, and their rows here repeat the defaults that the fresh settings test expects.
// Changing a plate default therefore touches both places.
constexpr const char* kPlateRows = R"(
| 0 | 2 | 1.2 | 700 | 6000 | 20 | 1 | 0.75 | 9000 | 0.8 | 0.45 | 1 | no |
| 1 | 2 | 1.2 | 700 | 6000 | 20 | 1 | 0.75 | 9000 | 0.8 | 0.45 | 1 | no |
| 2 | 2 | 1.2 | 700 | 6000 | 20 | 1 | 0.75 | 9000 | 0.8 | 0.45 | 1 | no |
| 3 | 2 | 1.2 | 700 | 6000 | 20 | 1 | 0.75 | 9000 | 0.8 | 0.45 | 1 | no |
| 4 | 2 | 1.2 | 700 | 6000 | 20 | 1 | 0.75 | 9000 | 0.8 | 0.45 | 1 | no |
| 5 | 2 | 1.2 | 700 | 6000 | 20 | 1 | 0.75 | 9000 | 0.8 | 0.45 | 1 | no |
| 6 | 2 | 1.2 | 700 | 6000 | 20 | 1 | 0.75 | 9000 | 0.8 | 0.45 | 1 | no |
| 7 | 2 | 1.2 | 700 | 6000 | 20 | 1 | 0.75 | 9000 | 0.8 | 0.45 | 1 | no |
| 8 | 1.8 | 1.2 | 700 | 6500 | 18 | 1.3 | 0.75 | 9000 | 0.8 | 0.45 | 1 | no |
| 9 | 2.6 | 1.3 | 650 | 5500 | 28 | 1.7 | 0.7 | 9000 | 0.9 | 0.55 | 1 | no |
| 10 | 1.7 | 0.9 | 500 | 9000 | 8 | 1 | 0.85 | 12000 | 0.6 | 0.35 | 1 | no |
| 11 | 2.2 | 1.1 | 700 | 5000 | 35 | 1.5 | 0.75 | 9000 | 0.8 | 0.45 | 1 | no |
| 12 | 5.5 | 1.2 | 700 | 4500 | 40 | 2 | 0.75 | 9000 | 0.5 | 0.8 | 1 | no |
| 13 | 1.6 | 1 | 700 | 7000 | 12 | 1.3 | 0.8 | 9000 | 0.8 | 0.45 | 1 | no |
| 14 | 3.6 | 1.1 | 700 | 6500 | 20 | 1.6 | 0.8 | 9000 | 0.9 | 0.6 | 1 | no |
)";

// Returns one vector of cells per non-empty line. A cell is the text between two bars, so anything
// after the last bar is dropped, and the cell count of a row is its bar count minus one.
std::vector<std::vector<std::string>> parseRows(const char* text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The raw strings open with a line break, so the first line read is empty. Without this
        // skip it would become a row with no cells, and a table of 15 would count 16.
        if (line.empty()) continue;
        std::vector<std::string> cells;
        // Starts just past the leading bar, so that cell 0 is the first column and not the empty
        // text before it.
        size_t start = line.find('|') + 1;
        for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
            std::string cell = line.substr(start, bar - start);
            // Rebuilt rather than replaced in place: MinGW's GCC 12 warns falsely (-Wrestrict) on replace.
            for (size_t m; (m = cell.find("\xE2\x88\x92")) != std::string::npos;)
                cell = cell.substr(0, m) + "-" + cell.substr(m + 3);
            // Trims spaces only. The converters depend on it: std::from_chars does not skip
            // leading blanks, and yes and unquoted look at the exact first and last characters.
            const size_t first = cell.find_first_not_of(' ');
            const size_t last = cell.find_last_not_of(' ');
            // A blank cell is kept as an empty string, so the cells after it hold their column
            // positions.
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

// Reads a float with a point as decimal separator whatever the locale. Text that does not start
// with a number, or is out of range, leaves v at 0 and records a test failure that shows the text;
// the test then carries on with 0.
float parseFloat(const std::string& text) {
    float v = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    EXPECT_EQ(error, std::errc()) << text;
    return v;
}

// A plain number, the number in "888 ms" / "0.75 beat", or a fraction such as "1/6".
float number(const std::string& cell) {
    // Cuts at the first space, so "0.75 beat" becomes "0.75". With no space, find gives npos and
    // substr keeps the whole cell.
    const std::string first = cell.substr(0, cell.find(' '));
    const size_t slash = first.find('/');
    // from_chars stops at the slash, so "1/6" read in one go would give 1. Splitting it gives 1 /
    // 6, about 0.1667.
    if (slash != std::string::npos) return parseFloat(first.substr(0, slash)) / parseFloat(first.substr(slash + 1));
    return parseFloat(first);
}

// The result is used directly as an array index, so the tables must keep presets within 0 to 14
// and taps within 0 to 5.
size_t index(const std::string& cell) {
    size_t v = 0;
    std::from_chars(cell.data(), cell.data() + cell.size(), v);
    return v;
}

// Only the exact lower-case word counts as true; any other text, "no" included, is false.
bool yes(const std::string& cell) { return cell == "yes"; }

// Drops the first and last characters, so the five characters of "Mix" with its quotes become the
// three without. The cell must carry both quotes.
std::string unquoted(const std::string& cell) { return cell.substr(1, cell.size() - 2); }

// An unused tap has its level at -96 dB and the other fields listed here at zero. The comparisons
// are exact because these are untouched defaults, not calculated values, and where names the tap
// in the failure message.
void expectTapOff(const Rack80TapSettings& tap, const std::string& where) {
    EXPECT_EQ(tap.levelDb, -96.0f) << where;
    EXPECT_EQ(tap.timeMs, 0.0f) << where;
    EXPECT_EQ(tap.beats, 0.0f) << where;
    EXPECT_EQ(tap.pan, 0.0f) << where;
    EXPECT_EQ(tap.feedbackOwnPercent, 0.0f) << where;
    EXPECT_EQ(tap.feedbackCrossPercent, 0.0f) << where;
    EXPECT_EQ(tap.lowCutHz, 0.0f) << where;
    EXPECT_EQ(tap.highCutHz, 0.0f) << where;
    EXPECT_EQ(tap.modDepthMs, 0.0f) << where;
    EXPECT_EQ(tap.modPhase, 0.0f) << where;
}

TEST(Rack80Presets, MatchTheFactoryTables) {
    // A local array filled anew by makeRack80FactoryPresets, so nothing is shared with other
    // tests.
    const auto presets = rack80FactoryPresets();

    const auto names = parseRows(kNameRows);
    // The row count is checked before the loop, because a table that parsed to nothing would run
    // no comparisons and pass. The other three tables are guarded in the same way.
    ASSERT_EQ(names.size(), 15u);
    for (const auto& row : names) {
        const Rack80Preset& p = presets[index(row[0])];
        EXPECT_EQ(p.id, unquoted(row[1]));
        EXPECT_EQ(p.name, unquoted(row[2]));
        EXPECT_EQ(p.macroLabel, unquoted(row[3]));
    }

    // Marks each tap that has a row, so that the remaining ones can be checked after the table has
    // been read.
    bool listed[15][6] = {};
    const auto tapRows = parseRows(kTapRows);
    ASSERT_EQ(tapRows.size(), 42u);
    for (const auto& row : tapRows) {
        const size_t preset = index(row[0]);
        const size_t t = index(row[1]);
        listed[preset][t] = true;
        const Rack80TapSettings& tap = presets[preset].settings.taps[t];
        const std::string where = "preset " + row[0] + " tap " + row[1];
        // A tap stores its time either in beats or in milliseconds. "0.75 beat" is compared with
        // beats and "888 ms" with timeMs.
        const bool inBeats = row[2].find("beat") != std::string::npos;
        EXPECT_FLOAT_EQ(inBeats ? tap.beats : tap.timeMs, number(row[2])) << where;
        // The time field that the row does not use must be exactly zero, so no tap carries both
        // kinds of time.
        EXPECT_EQ(inBeats ? tap.timeMs : tap.beats, 0.0f) << where;
        EXPECT_FLOAT_EQ(tap.levelDb, number(row[3])) << where;
        EXPECT_FLOAT_EQ(tap.pan, number(row[4])) << where;
        EXPECT_FLOAT_EQ(tap.feedbackOwnPercent, number(row[5])) << where;
        EXPECT_FLOAT_EQ(tap.feedbackCrossPercent, number(row[6])) << where;
        EXPECT_FLOAT_EQ(tap.lowCutHz, number(row[7])) << where;
        EXPECT_FLOAT_EQ(tap.highCutHz, number(row[8])) << where;
        EXPECT_FLOAT_EQ(tap.modDepthMs, number(row[9])) << where;
        // Phases such as 1/3 are divided in float here, so the last bit may differ from the
        // preset's own value. EXPECT_FLOAT_EQ allows a difference of up to 4 units in the last
        // place.
        EXPECT_FLOAT_EQ(tap.modPhase, number(row[10])) << where;
        // The tap table has no column for this flag, so it is expected to be off in each listed
        // tap.
        EXPECT_FALSE(tap.invert) << where;
    }
    // Has to run after the whole tap table, when listed is complete. Preset 0 has rows for taps 0,
    // 1 and 2, so taps 3, 4 and 5 are checked here; over all presets that is 90 - 42 = 48 taps.
    for (int p = 0; p < 15; ++p)
        for (int t = 0; t < 6; ++t)
            if (!listed[p][t]) expectTapOff(presets[static_cast<size_t>(p)].settings.taps[static_cast<size_t>(t)],
                                            "preset " + std::to_string(p) + " unlisted tap " + std::to_string(t));

    const auto globals = parseRows(kGlobalRows);
    ASSERT_EQ(globals.size(), 15u);
    for (const auto& row : globals) {
        const Rack80Settings& s = presets[index(row[0])].settings;
        const std::string where = "preset " + row[0];
        EXPECT_FLOAT_EQ(s.leftInputDb, number(row[1])) << where;
        EXPECT_FLOAT_EQ(s.rightInputDb, number(row[2])) << where;
        EXPECT_FLOAT_EQ(s.diffusionPercent, number(row[3])) << where;
        EXPECT_FLOAT_EQ(s.lfoRateHz, number(row[4])) << where;
        EXPECT_FLOAT_EQ(s.duckDepthDb, number(row[5])) << where;
        EXPECT_FLOAT_EQ(s.duckThresholdDb, number(row[6])) << where;
        EXPECT_FLOAT_EQ(s.duckReleaseMs, number(row[7])) << where;
        EXPECT_FLOAT_EQ(s.delayMix, number(row[8])) << where;
        EXPECT_EQ(s.lofi, yes(row[9])) << where;
        EXPECT_EQ(s.reverbOn, yes(row[10])) << where;
        EXPECT_EQ(s.delayIntoReverb, yes(row[11])) << where;
        EXPECT_FLOAT_EQ(s.reverbMix, number(row[12])) << where;
        // Fields no table mentions keep their defaults everywhere.
        EXPECT_EQ(s.timeScalePercent, 100.0f) << where;
        // Exact comparison is right for this group: values such as 100, 1365 and 0.5 have exact
        // float forms, so any difference means that a preset really changed the field.
        EXPECT_EQ(s.feedbackScalePercent, 100.0f) << where;
        EXPECT_EQ(s.highCutShiftSemitones, 0.0f) << where;
        EXPECT_EQ(s.lowCutShiftSemitones, 0.0f) << where;
        EXPECT_EQ(s.glideAmount, 50.0f) << where;
        EXPECT_EQ(s.jumpThresholdMs, 1365.0f) << where;
        EXPECT_EQ(s.bpm, 120.0f) << where;
        EXPECT_EQ(s.lfoShape, 0) << where;
        EXPECT_EQ(s.lfoRateBeats, 0.0f) << where;
        EXPECT_EQ(s.pulseWidth, 0.5f) << where;
        EXPECT_EQ(s.outputLevelDb, 0.0f) << where;
    }

    // The plate settings are compared for all presets, including those that have the reverb
    // switched off.
    const auto plates = parseRows(kPlateRows);
    ASSERT_EQ(plates.size(), 15u);
    for (const auto& row : plates) {
        const Rack80PlateSettings& s = presets[index(row[0])].settings.plate;
        const std::string where = "plate of preset " + row[0];
        EXPECT_FLOAT_EQ(s.decaySeconds, number(row[1])) << where;
        EXPECT_FLOAT_EQ(s.bassMultiplier, number(row[2])) << where;
        EXPECT_FLOAT_EQ(s.crossoverHz, number(row[3])) << where;
        EXPECT_FLOAT_EQ(s.dampingHz, number(row[4])) << where;
        EXPECT_FLOAT_EQ(s.preDelayMs, number(row[5])) << where;
        EXPECT_FLOAT_EQ(s.size, number(row[6])) << where;
        EXPECT_FLOAT_EQ(s.diffusion, number(row[7])) << where;
        EXPECT_FLOAT_EQ(s.bandwidthHz, number(row[8])) << where;
        EXPECT_FLOAT_EQ(s.modRateHz, number(row[9])) << where;
        EXPECT_FLOAT_EQ(s.modDepthMs, number(row[10])) << where;
        EXPECT_FLOAT_EQ(s.width, number(row[11])) << where;
        EXPECT_EQ(s.freeze, yes(row[12])) << where;
    }
}

// Pins defaults apart from the presets, so a changed default shows up here even if the presets set
// that field themselves.
TEST(Rack80Presets, FreshSettingsCarryTheDocumentedDefaults) {
    const Rack80Settings s{};
    // A fresh object has all its taps off, which is the same state that the table test expects of
    // taps without a row.
    for (const Rack80TapSettings& tap : s.taps) expectTapOff(tap, "fresh");
    EXPECT_EQ(s.leftInputDb, 0.0f);
    EXPECT_EQ(s.duckThresholdDb, -40.0f);
    EXPECT_EQ(s.duckReleaseMs, 400.0f);
    EXPECT_EQ(s.delayMix, 0.35f);
    EXPECT_TRUE(s.delayIntoReverb);
    EXPECT_FALSE(s.reverbOn);
    EXPECT_EQ(s.reverbMix, 0.25f);
    const Rack80PlateSettings& p = s.plate;
    EXPECT_EQ(p.decaySeconds, 2.0f);
    EXPECT_EQ(p.bassMultiplier, 1.2f);
    EXPECT_EQ(p.crossoverHz, 700.0f);
    EXPECT_EQ(p.dampingHz, 6000.0f);
    EXPECT_EQ(p.preDelayMs, 20.0f);
    EXPECT_EQ(p.size, 1.0f);
    EXPECT_EQ(p.diffusion, 0.75f);
    EXPECT_EQ(p.bandwidthHz, 9000.0f);
    EXPECT_EQ(p.modRateHz, 0.8f);
    EXPECT_EQ(p.modDepthMs, 0.45f);
    EXPECT_EQ(p.width, 1.0f);
    EXPECT_FALSE(p.freeze);
}

// Ties the start index to a preset by name and contents. If the presets are reordered,
// kRack80StartPreset has to follow; in kNameRows this name stands at index 13.
TEST(Rack80Presets, StartPresetIsStudioLead) {
    const auto presets = rack80FactoryPresets();
    const Rack80Preset& start = presets[kRack80StartPreset];
    EXPECT_EQ(start.name, "Studio Lead 80");
    // Listed by tap number, not by length, and equal to the time cells of preset 13 in kTapRows.
    // Whole milliseconds are exact in float, so EXPECT_EQ is enough.
    const float times[6] = {290, 580, 120, 410, 700, 220};
    for (int t = 0; t < 6; ++t) EXPECT_EQ(start.settings.taps[static_cast<size_t>(t)].timeMs, times[t]);
    EXPECT_TRUE(start.settings.reverbOn);
    EXPECT_TRUE(start.settings.delayIntoReverb);
}

}  // namespace
}  // namespace tavrix::dsp::nodes
