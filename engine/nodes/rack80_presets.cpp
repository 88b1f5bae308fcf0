/*
 * Expands constant tables into complete preset records in storage supplied by the caller. A first
 * pass gives each slot a fresh settings record holding the global values, a second lays the tap
 * rows over it, and a third replaces the plate record where a row exists. The first pass must come
 * first, because it assigns the whole settings record and would wipe taps or plate written
 * earlier. Settings with no column in a table, such as tap inversion, tempo or LFO shape, keep the
 * defaults of their struct.
 */
#include "nodes/rack80_presets.h"

namespace tavrix::dsp::nodes {
namespace {

// Time of a tap: milliseconds, or beats of the live tempo when beats > 0.
struct TapRow {
    // Zero-based index into the output, so it is one less than the number in the preset's id: rows
    // with 3 belong to "04_dotted_8ths_80".
    int preset;
    // Index into the six taps of the settings; it also selects the delay line, since 0-2 read the
    // left line and 3-5 the right.
    int tap;
    float timeMs;
    // At the default 120 bpm one beat is 500 ms, so 0.75 gives 375 ms.
    float beats;
    // A tap without a row stays at the default -96 dB, which is below the silence limit, so a tap
    // is heard only if it has a row here.
    float levelDb;
    float pan;
    float ownPercent;
    float crossPercent;
    float lowCutHz;
    float highCutHz;
    float modDepthMs;
    // Offsets taps against each other in the modulation cycle: 0.0 and 0.5 on a pair of taps put
    // them half a cycle apart.
    float modPhase;
};

// Row order carries no meaning because each row names its own preset and tap; if a pair appeared
// twice, the later row would win. Presets 9 and 10 have no rows, so all their taps stay silent and
// only the reverb is set up. Preset 2 repeats the taps of presets 0 and 1 together, and preset 11
// repeats those of preset 5, so a change to one of these does not reach its counterpart.
constexpr TapRow kTapRows[] = {
    {0, 0, 888.0f, 0.0f, 0.0f, 0.0f, 30.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0, 1, 584.0f, 0.0f, -6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0, 2, 292.0f, 0.0f, -6.0f, 50.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {1, 3, 768.0f, 0.0f, -9.0f, -50.0f, 31.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {1, 4, 376.0f, 0.0f, 0.0f, 50.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {2, 0, 888.0f, 0.0f, 0.0f, 0.0f, 30.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {2, 1, 584.0f, 0.0f, -6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {2, 2, 292.0f, 0.0f, -6.0f, 50.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {2, 3, 768.0f, 0.0f, -9.0f, -50.0f, 31.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {2, 4, 376.0f, 0.0f, 0.0f, 50.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {3, 0, 0.0f, 0.75f, 0.0f, -35.0f, 38.0f, 0.0f, 180.0f, 4500.0f, 0.0f, 0.0f},
    {3, 3, 0.0f, 1.0f, -3.0f, 35.0f, 26.0f, 0.0f, 180.0f, 3800.0f, 0.0f, 0.0f},
    {4, 0, 0.0f, 1.0f, 0.0f, -12.0f, 48.0f, 0.0f, 220.0f, 2800.0f, 0.35f, 0.0f},
    {4, 3, 0.0f, 1.0f, -1.0f, 12.0f, 46.0f, 0.0f, 220.0f, 2600.0f, 0.35f, 0.5f},
    {5, 0, 410.0f, 0.0f, 0.0f, -50.0f, 20.0f, 12.0f, 150.0f, 5000.0f, 1.2f, 0.0f},
    {5, 3, 530.0f, 0.0f, 0.0f, 50.0f, 20.0f, 12.0f, 150.0f, 5000.0f, 1.2f, 0.5f},
    {6, 0, 0.0f, 0.75f, 0.0f, -50.0f, 36.0f, 0.0f, 160.0f, 5500.0f, 2.0f, 0.0f},
    {6, 3, 0.0f, 0.5f, 0.0f, 50.0f, 36.0f, 0.0f, 160.0f, 5500.0f, 2.0f, 0.25f},
    {7, 0, 0.0f, 0.5f, 0.0f, -50.0f, 0.0f, 50.0f, 170.0f, 4000.0f, 0.0f, 0.0f},
    {7, 3, 0.0f, 0.5f, 0.0f, 50.0f, 0.0f, 50.0f, 170.0f, 4000.0f, 0.0f, 0.0f},
    {8, 0, 8.3f, 0.0f, -7.0f, -50.0f, 0.0f, 0.0f, 120.0f, 9000.0f, 1.6f, 0.0f},
    {8, 1, 11.7f, 0.0f, -7.0f, -20.0f, 0.0f, 0.0f, 120.0f, 9000.0f, 1.95f, 1.0f / 6.0f},
    {8, 2, 15.1f, 0.0f, -7.0f, 10.0f, 0.0f, 0.0f, 120.0f, 9000.0f, 2.3f, 1.0f / 3.0f},
    {8, 3, 9.1f, 0.0f, -7.0f, 50.0f, 0.0f, 0.0f, 120.0f, 9000.0f, 2.65f, 0.5f},
    {8, 4, 13.3f, 0.0f, -7.0f, 20.0f, 0.0f, 0.0f, 120.0f, 9000.0f, 3.0f, 2.0f / 3.0f},
    {8, 5, 17.9f, 0.0f, -7.0f, -10.0f, 0.0f, 0.0f, 120.0f, 9000.0f, 3.35f, 5.0f / 6.0f},
    {11, 0, 410.0f, 0.0f, 0.0f, -50.0f, 20.0f, 12.0f, 150.0f, 5000.0f, 1.2f, 0.0f},
    {11, 3, 530.0f, 0.0f, 0.0f, 50.0f, 20.0f, 12.0f, 150.0f, 5000.0f, 1.2f, 0.5f},
    {12, 0, 0.0f, 1.5f, -2.0f, -45.0f, 42.0f, 10.0f, 200.0f, 3800.0f, 2.5f, 0.0f},
    {12, 3, 0.0f, 1.0f, -2.0f, 45.0f, 42.0f, 10.0f, 200.0f, 3800.0f, 2.5f, 0.5f},
    {13, 0, 290.0f, 0.0f, 0.0f, -50.0f, 0.0f, 14.0f, 120.0f, 8000.0f, 1.2f, 0.0f},
    {13, 1, 580.0f, 0.0f, -3.0f, 30.0f, 20.0f, 0.0f, 120.0f, 7500.0f, 1.2f, 0.33f},
    {13, 2, 120.0f, 0.0f, -11.0f, 5.0f, 0.0f, 0.0f, 150.0f, 8000.0f, 0.8f, 0.66f},
    {13, 3, 410.0f, 0.0f, 0.0f, 50.0f, 0.0f, 14.0f, 120.0f, 8000.0f, 1.2f, 0.5f},
    {13, 4, 700.0f, 0.0f, -2.0f, 50.0f, 22.0f, 0.0f, 120.0f, 7500.0f, 1.2f, 0.83f},
    {13, 5, 220.0f, 0.0f, -7.0f, 25.0f, 0.0f, 0.0f, 150.0f, 8000.0f, 0.8f, 0.16f},
    {14, 0, 375.0f, 0.0f, -6.0f, -50.0f, 30.0f, 10.0f, 150.0f, 6000.0f, 1.0f, 0.0f},
    {14, 1, 11.7f, 0.0f, -2.0f, -50.0f, 0.0f, 0.0f, 120.0f, 9000.0f, 2.2f, 0.0f},
    {14, 2, 15.1f, 0.0f, -3.0f, -35.0f, 0.0f, 0.0f, 120.0f, 9000.0f, 2.6f, 0.25f},
    {14, 3, 500.0f, 0.0f, -6.0f, 50.0f, 30.0f, 10.0f, 150.0f, 6000.0f, 1.0f, 0.5f},
    {14, 4, 13.3f, 0.0f, -2.0f, 50.0f, 0.0f, 0.0f, 120.0f, 9000.0f, 2.2f, 0.5f},
    {14, 5, 17.9f, 0.0f, -3.0f, 35.0f, 0.0f, 0.0f, 120.0f, 9000.0f, 2.6f, 0.75f},
};

struct GlobalRow {
    // The three texts view string literals, which live as long as the program, so presets can keep
    // the views without copying characters.
    std::string_view id;
    std::string_view name;
    std::string_view macroLabel;
    // The value -96 on one side is how a preset feeds a single line: preset 7 drives only the left
    // line, and its right line gets its signal through the 50 percent cross feedback.
    float leftInputDb;
    float rightInputDb;
    float diffusionPercent;
    float lfoRateHz;
    float duckDepthDb;
    float duckThresholdDb;
    float duckReleaseMs;
    float delayMix;
    bool lofi;
    bool reverbOn;
    bool delayIntoReverb;
    float reverbMix;
};

// A row's position is its preset index, so inserting or moving a row also means renumbering the
// tap and plate rows. The array size rejects extra rows at compile time, but a shorter list would
// still compile and leave zeroed rows with empty texts at the end.
constexpr GlobalRow kGlobalRows[kRack80PresetCount] = {
    {"01_circular_80", "Circular 80", "Difusao", 0, -96, 42, 0, 0, -40, 400, 0.45f, false, false, true, 0.25f},
    {"02_pan_delay_80", "Pan Delay 80", "Mix", -96, 0, 0, 0, 0, -40, 400, 0.45f, false, false, true, 0.25f},
    {"03_circular_pan_80", "Circular + Pan 80", "Difusao", 0, 0, 42, 0, 0, -40, 400, 0.38f, false, false, true, 0.25f},
    {"04_dotted_8ths_80", "Dotted 8ths 80", "Repeticoes", 0, 0, 10, 0, 0, -40, 400, 0.42f, false, false, true, 0.25f},
    {"05_tape_echo_80", "Tape Echo 80", "Escurecer", 0, 0, 15, 0.7f, 0, -40, 400, 0.42f, true, false, true, 0.25f},
    {"06_la_lead_80", "L.A. Lead 80", "Ducking", 0, 0, 20, 0.9f, 9, -38, 350, 0.5f, false, false, true, 0.25f},
    {"07_duck_lead_80", "Duck Lead 80", "Sensibilidade", 0, 0, 0, 0.5f, 14, -42, 600, 0.6f, false, false, true, 0.25f},
    {"08_ping_pong_80", "Ping-Pong 80", "Repeticoes", 0, -96, 0, 0, 0, -40, 400, 0.45f, false, false, true, 0.25f},
    {"09_chorus_hall_80", "Chorus + Hall 80", "Chorus", 0, 0, 0, 0.55f, 0, -40, 400, 0.55f, false, true, false, 0.16f},
    {"10_concert_hall_80", "Concert Hall 80", "Decay", 0, 0, 0, 0, 0, -40, 400, 0.35f, false, true, false, 0.32f},
    {"11_plate_80", "Plate 80", "Decay", 0, 0, 0, 0, 0, -40, 400, 0.35f, false, true, false, 0.28f},
    {"12_lead_delay_hall_80", "Lead Delay + Hall 80", "Ducking", 0, 0, 20, 0.9f, 9, -38, 350, 0.5f, false, true, true, 0.2f},
    {"13_ambient_hall_80", "Ambient Hall 80", "Mix", 0, 0, 45, 0.35f, 0, -40, 400, 0.4f, false, true, true, 0.3f},
    {"14_studio_lead_80", "Studio Lead 80", "Mix", 0, 0, 30, 0.8f, 0, -38, 400, 0.23f, false, true, true, 0.12f},
    {"15_meditation_clean_80", "Meditation Clean 80", "Mix", 0, 0, 20, 0.9f, 0, -38, 400, 0.9f, false, true, true, 0.7f},
};

// Plate fields of the presets that differ from the defaults (presets 8-14; 0-7 keep the defaults).
struct PlateRow {
    int preset;
    // Filled by position in the declaration order of Rack80PlateSettings; reordering floats there
    // would shift these values without a compile error.
    Rack80PlateSettings plate;
};

// The rows cover exactly the presets whose global row turns the reverb on.
constexpr PlateRow kPlateRows[] = {
    {8, {1.8f, 1.2f, 700.0f, 6500.0f, 18.0f, 1.3f, 0.75f, 9000.0f, 0.8f, 0.45f, 1.0f, false}},
    {9, {2.6f, 1.3f, 650.0f, 5500.0f, 28.0f, 1.7f, 0.7f, 9000.0f, 0.9f, 0.55f, 1.0f, false}},
    {10, {1.7f, 0.9f, 500.0f, 9000.0f, 8.0f, 1.0f, 0.85f, 12000.0f, 0.6f, 0.35f, 1.0f, false}},
    {11, {2.2f, 1.1f, 700.0f, 5000.0f, 35.0f, 1.5f, 0.75f, 9000.0f, 0.8f, 0.45f, 1.0f, false}},
    {12, {5.5f, 1.2f, 700.0f, 4500.0f, 40.0f, 2.0f, 0.75f, 9000.0f, 0.5f, 0.8f, 1.0f, false}},
    {13, {1.6f, 1.0f, 700.0f, 7000.0f, 12.0f, 1.3f, 0.8f, 9000.0f, 0.8f, 0.45f, 1.0f, false}},
    {14, {3.6f, 1.1f, 700.0f, 6500.0f, 20.0f, 1.6f, 0.8f, 9000.0f, 0.9f, 0.6f, 1.0f, false}},
};

}  // namespace

// The span has a fixed extent, so the caller provides exactly 15 records. Nothing is read from
// them beforehand, and repeated calls give the same result.
void makeRack80FactoryPresets(std::span<Rack80Preset, kRack80PresetCount> out) {
    for (int p = 0; p < kRack80PresetCount; ++p) {
        const GlobalRow& g = kGlobalRows[p];
        Rack80Preset& preset = out[p];
        preset.id = g.id;
        preset.name = g.name;
        preset.macroLabel = g.macroLabel;
        // Starts from the struct defaults on each pass, so nothing from an earlier preset or from
        // the caller's old contents carries over.
        Rack80Settings s{};
        s.leftInputDb = g.leftInputDb;
        s.rightInputDb = g.rightInputDb;
        s.diffusionPercent = g.diffusionPercent;
        s.lfoRateHz = g.lfoRateHz;
        s.duckDepthDb = g.duckDepthDb;
        s.duckThresholdDb = g.duckThresholdDb;
        s.duckReleaseMs = g.duckReleaseMs;
        s.delayMix = g.delayMix;
        s.lofi = g.lofi;
        s.reverbOn = g.reverbOn;
        s.delayIntoReverb = g.delayIntoReverb;
        s.reverbMix = g.reverbMix;
        // Replaces taps and plate along with the global values, which is why both overlay loops
        // follow this one.
        preset.settings = s;
    }
    for (const TapRow& row : kTapRows) {
        // Neither index is checked, so a new row must keep preset within 0-14 and tap within 0-5.
        Rack80TapSettings& tap = out[row.preset].settings.taps[row.tap];
        // Both times are copied as they stand. Each row leaves one of them at zero, and a positive
        // beats value takes precedence when the settings are used.
        tap.timeMs = row.timeMs;
        tap.beats = row.beats;
        tap.levelDb = row.levelDb;
        tap.pan = row.pan;
        tap.feedbackOwnPercent = row.ownPercent;
        tap.feedbackCrossPercent = row.crossPercent;
        tap.lowCutHz = row.lowCutHz;
        tap.highCutHz = row.highCutHz;
        tap.modDepthMs = row.modDepthMs;
        tap.modPhase = row.modPhase;
    }
    // Copies all twelve plate fields at once, so a row has to state even those that equal the
    // defaults.
    for (const PlateRow& row : kPlateRows) out[row.preset].settings.plate = row.plate;
}

}  // namespace tavrix::dsp::nodes
