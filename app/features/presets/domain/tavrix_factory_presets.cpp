/*
 * Builds the built-in presets: the eight Live cards, made from field values, and the three factory
 * banks, made by laying overrides over a JSON base and reading the result with
 * TavrixPresetValues::fromJson. The Live cards, BANK 1 and BANK 3 are built once in function
 * statics and handed out by reference, so a change to a record is seen by later readers. BANK 2 is
 * derived from the fourth BANK 1 record as it stands at the call. Display names are not part of a
 * preset; they are matched to the records by position alone.
 */
#include "features/presets/domain/tavrix_factory_presets.h"

#include <optional>
#include <utility>

namespace tavrix {

namespace {

using Json = TavrixJsonMap;

// ---- Factory cards ----

// The complete "clean" card; the other cards give what sets them apart over it.
TavrixPresetFields cleanCardFields() {
    // Members not set here, such as overdriveTone or the switches, keep the values
    // TavrixPresetFields starts with. A change here also reaches the seven other cards unless
    // cardFields or makeSolo sets the member again: reverbMixPercent 16 is common to all eight,
    // while ampGain 2 belongs to "clean" alone.
    TavrixPresetFields f;
    f.presetLevelMatchingDb = 17.5;
    f.noiseGateThresholdDb = -48;
    f.noiseGateAttackMs = 1;
    f.noiseGateReleaseMs = 70;
    f.compressorThresholdDb = -22;
    f.compressorRatio = 2.8;
    f.compressorAttackMs = 6;
    f.compressorReleaseMs = 110;
    f.compressorMakeupGainDb = 1;
    f.overdriveDrive = 1;
    f.overdriveOutputLevel = 0.72;
    f.ampGain = 2;
    f.ampOutputLevel = 0.8;
    f.ampBassDb = 0;
    f.ampMidDb = 0.5;
    f.ampTrebleDb = 1.8;
    f.ampSagAmount = 0.2;
    f.eqLowDb = 0;
    f.eqMidDb = 0.3;
    f.eqHighDb = 0.8;
    f.chorusRateHz = 0.6;
    f.chorusDepthPercent = 32;
    f.chorusMixPercent = 24;
    f.chorusStereoWidthPercent = 75;
    f.delayTimeMs = 380;
    f.delayFeedbackPercent = 18;
    f.delayMixPercent = 12;
    f.delayFeedbackHighCutHz = 9000;
    f.delayFeedbackLowCutHz = 100;
    f.reverbDecayMs = 1700;
    f.reverbPreDelayMs = 15;
    f.reverbMixPercent = 16;
    f.reverbDampingPercent = 35;
    f.reverbHighCutHz = 8500;
    f.reverbLowCutHz = 140;
    return f;
}

// Rows are filled by position, with five doubles side by side, so two swapped numbers would still
// compile.
struct CardRow {
    const char* id;
    double levelDb;
    double gateDb;
    double ratio;
    double drive;
    double ampGain;
    bool chorus;
    double delayMs;
    double reverbMs;
};

// What the cards other than "clean" give; everything else is as in "clean".
constexpr CardRow kCardRows[] = {
    {"rock", 3.8, -27, 3.2, 4.0, 3.6, true, 320, 1000},
    {"drive", 0, -28, 3.5, 5.8, 4.0, false, 300, 1100},
    {"metal", -1.5, -30, 4.2, 7.8, 6.5, false, 250, 900},
    {"lead", 8.3, -34, 2.5, 2.8, 2.8, true, 280, 1200},
    {"ambient", 10.5, -44, 3.0, 2.3, 2.3, true, 450, 2400},
    {"solo", -0.5, -55, 3.0, 5.0, 5.513513513513512, false, 430, 2200},
    {"acoustic", 15.4, -50, 2.8, 1.2, 1.8, true, 320, 1400},
};

// Starts from a new clean card and lays the row over it. The "rock" row gives level 3.8, gate -27,
// ratio 3.2, drive 4, gain 3.6, delay 320 and reverb 1000, while its compressor threshold stays at
// clean's -22.
TavrixPresetFields cardFields(const CardRow& row) {
    TavrixPresetFields f = cleanCardFields();
    f.presetLevelMatchingDb = row.levelDb;
    f.noiseGateThresholdDb = row.gateDb;
    f.compressorRatio = row.ratio;
    f.overdriveDrive = row.drive;
    f.ampGain = row.ampGain;
    if (!row.chorus) {
        // Cards without chorus keep the constructor's chorus values.
        const TavrixPresetFields defaults;
        // Without this step clean's rate 0.6, depth 32, mix 24 and width 75 would stay behind the
        // closed switch and be heard once chorus is turned on. When row.chorus is true the switch
        // is not written and keeps its starting value.
        f.chorusOn = false;
        f.chorusRateHz = defaults.chorusRateHz;
        f.chorusDepthPercent = defaults.chorusDepthPercent;
        f.chorusMixPercent = defaults.chorusMixPercent;
        f.chorusStereoWidthPercent = defaults.chorusStereoWidthPercent;
    }
    f.delayTimeMs = row.delayMs;
    f.reverbDecayMs = row.reverbMs;
    return f;
}

// Runs after cardFields, so a value set in both places is decided here: drive 5, ratio 3 and gate
// -55 also stand in the row, but changing them there has no effect. Level -0.5, amp gain 5.51,
// delay 430 and reverb 2200 still come from the row.
void makeSolo(TavrixPresetFields& f) {
    f.namModel = TavrixNamModelId::jubilee;
    f.inputGainDb = -9;
    f.driveModel = TavrixDriveModelId::santo;
    f.overdriveDrive = 5;
    f.overdriveOutputLevel = 1;
    f.overdriveTone = 0.45;
    f.overdrivePresence = 0.3;
    f.overdriveMidFocus = 0.2;
    f.overdriveTight = 0;
    f.overdriveMore = 0.5;
    f.ampBassDb = -6;
    f.ampMidDb = 4.5;
    f.ampTrebleDb = -1.5;
    f.ampSagAmount = 0.28;
    f.ampOutputLevel = 0.85;
    f.eqLowDb = 2;
    f.eqMidDb = -3;
    f.eqHighDb = 1.5;
    f.compressorThresholdDb = -22;
    f.compressorRatio = 3;
    f.compressorAttackMs = 12;
    f.compressorReleaseMs = 220;
    f.compressorMakeupGainDb = 4;
    f.noiseGateThresholdDb = -55;
    f.noiseGateAttackMs = 1;
    f.noiseGateReleaseMs = 80;
}

// Entry i is the same card in both lists. The pristine list holds values of its own, not pointers,
// so edits to the cards don't reach it.
struct FactoryCards {
    TavrixPresetList cards;
    std::vector<TavrixPresetValues> pristine;  // written once, while building
};

FactoryCards& factoryCards() {
    static FactoryCards built = [] {
        FactoryCards out;
        out.cards.push_back(std::make_shared<TavrixPresetValues>(QStringLiteral("clean"), cleanCardFields()));
        for (const CardRow& row : kCardRows) {
            TavrixPresetFields f = cardFields(row);
            // Has to come before the record is made: the TavrixPresetValues constructor copies
            // namModel into an unset levelRefModel, so jubilee must be in place by then to become
            // the level reference.
            if (QLatin1String(row.id) == QLatin1String("solo")) makeSolo(f);
            out.cards.push_back(std::make_shared<TavrixPresetValues>(QString::fromLatin1(row.id), std::move(f)));
        }
        // Copied before the list leaves this function, when no caller can have changed a card yet.
        for (const auto& card : out.cards) out.pristine.push_back(card->copy());
        return out;
    }();
    return built;
}

// ---- BANK 3 ----

Json cleanTopObject() {
    // The base of BANK 3. Keys left out are settled by fromJson: without chainOrder the preset
    // gets the default order, and without levelRefModel its own amp model is the level reference.
    Json j = Json::object();
    j["id"] = "k1_clean_top";
    j["namModel"] = 17;
    j["cabinetIrId"] = "tavrix_v30_57_a";
    j["presetLevelMatchingDb"] = 8.9;
    for (const char* key : {"inputGainOn", "noiseGateOn", "compressorOn", "overdriveOn", "amplifierOn", "cabinetOn",
                            "eqOn", "delayOn", "chorusOn", "reverbOn"})
        j[key] = true;
    // The pair type stores whole numbers such as -48 as doubles. The two model numbers are set
    // outside these tables and so stay integers.
    const std::pair<const char*, double> values[] = {
        {"inputGainDb", 0},
        {"noiseGateThresholdDb", -48},
        {"noiseGateAttackMs", 1},
        {"noiseGateReleaseMs", 70},
        {"compressorThresholdDb", -22},
        {"compressorRatio", 2.8},
        {"compressorAttackMs", 6},
        {"compressorReleaseMs", 110},
        {"compressorMakeupGainDb", 1},
    };
    for (const auto& [key, value] : values) j[key] = value;
    j["driveModel"] = 0;
    const std::pair<const char*, double> rest[] = {
        {"overdriveDrive", 1},
        {"overdriveOutputLevel", 0.72},
        {"overdriveTone", 0.5},
        {"overdrivePresence", 0},
        {"overdriveMidFocus", 0},
        {"overdriveTight", 0},
        {"overdriveMore", 0},
        {"ampGain", 2},
        {"ampOutputLevel", 0.8},
        {"ampBassDb", 0},
        {"ampMidDb", 0.5},
        {"ampTrebleDb", 1.8},
        {"ampSagAmount", 0.2},
        {"eqLowDb", 6},
        {"eqMidDb", -0.7},
        {"eqHighDb", -2.3},
        {"delayTimeMs", 380},
        {"delayFeedbackPercent", 18},
        {"delayMixPercent", 12},
        {"delayLevelDb", 0},
        {"delayFeedbackHighCutHz", 9000},
        {"delayFeedbackLowCutHz", 100},
        {"chorusRateHz", 0.6},
        {"chorusDepthPercent", 32},
        {"chorusMixPercent", 24},
        {"chorusLevelDb", 0},
        {"chorusStereoWidthPercent", 75},
        {"reverbDecayMs", 2230.8108108108136},
        {"reverbPreDelayMs", 14.054054054054054},
        {"reverbMixPercent", 16},
        {"reverbLevelDb", 3.5675675675675826},
        {"reverbDampingPercent", 35},
        {"reverbHighCutHz", 11236.03603603605},
        {"reverbLowCutHz", 140},
    };
    for (const auto& [key, value] : rest) j[key] = value;
    return j;
}

// What differs between the BANK 3 presets. tavrixUserBankPresets writes each column except the
// name into the object by hand, so a new column needs an assignment there too.
struct Bank3Row {
    const char* id;
    const char* name;
    int namModel;
    const char* cabinet;
    double levelDb;
    int driveModel;
    bool chorus;
    bool delay;
};

// Row order is bank order, and bank3Names walks the same table, which keeps names and records in
// step. The first row repeats the values of cleanTopObject and is written over them, so a new
// level for Clean Top has to be entered here to take effect.
constexpr Bank3Row kBank3Rows[] = {
    {"k1_clean_top", "Clean Top", 17, "tavrix_v30_57_a", 8.9, 0, true, true},
    {"k1_worship_clean", "WorShip Clean", 17, "tavrix_gb_606", 7.3, 0, true, true},
    {"k1_worship_drive", "WorShip Drive", 17, "tavrix_gb_57_c", 6.1, 0, true, true},
    {"k1_driver_base", "Drive Base", 19, "tavrix_gb_57_a", -9.7, 2, false, true},
    {"k1_driver_solo", "Drive Solo", 20, "tavrix_gb_57_a", -8.2, 2, false, true},
    {"k1_batida_clean", "Batida Clean", 17, "tavrix_mesa_bal", 14.1, 0, false, false},
    {"k1_overdrive_medio", "Overdrive Medio", 0, "default_cabinet", 21.5, 2, true, true},
    {"k1_metal_base", "Metal Base", 20, "tavrix_gb_57_a", -9.4, 0, false, true},
};

// ---- BANK 1 ----

Json bank1Base() {
    Json j = Json::object();
    for (const char* key :
         {"inputGainOn", "noiseGateOn", "compressorOn", "overdriveOn", "amplifierOn", "cabinetOn", "eqOn", "delayOn",
          "reverbOn"})
        j[key] = true;
    // No BANK 1 override sets this key, so chorus is off in all eight presets. The chorus values
    // below still matter: "b2_synth_chorus" turns chorus on and gets rate 0.8 and mix 25 from here
    // by way of "b3_clean_strat".
    j["chorusOn"] = false;
    const std::pair<const char*, double> dynamics[] = {
        {"inputGainDb", -9},          {"noiseGateThresholdDb", -55}, {"noiseGateAttackMs", 1},
        {"noiseGateReleaseMs", 80},   {"compressorThresholdDb", -22}, {"compressorRatio", 3},
        {"compressorAttackMs", 12},   {"compressorReleaseMs", 200},  {"compressorMakeupGainDb", 3},
    };
    for (const auto& [key, value] : dynamics) j[key] = value;
    j["driveModel"] = 0;
    const std::pair<const char*, double> rest[] = {
        {"overdriveDrive", 3},          {"overdriveOutputLevel", 1},  {"overdriveTone", 0.5},
        {"overdrivePresence", 0.3},     {"overdriveMidFocus", 0.2},   {"overdriveTight", 0},
        {"overdriveMore", 0.3},         {"ampGain", 5},               {"ampOutputLevel", 0.85},
        {"ampBassDb", 0},               {"ampMidDb", 0},              {"ampTrebleDb", 0},
        {"ampSagAmount", 0.25},         {"eqLowDb", 0},               {"eqMidDb", 0},
        {"eqHighDb", 0},                {"delayTimeMs", 400},         {"delayFeedbackPercent", 20},
        {"delayMixPercent", 15},        {"delayLevelDb", 0},          {"delayFeedbackHighCutHz", 3500},
        {"delayFeedbackLowCutHz", 300}, {"chorusRateHz", 0.8},        {"chorusDepthPercent", 30},
        {"chorusMixPercent", 25},       {"chorusLevelDb", 0},         {"chorusStereoWidthPercent", 70},
        {"reverbDecayMs", 2200},        {"reverbPreDelayMs", 25},     {"reverbMixPercent", 15},
        {"reverbLevelDb", 0},           {"reverbDampingPercent", 55}, {"reverbHighCutHz", 5500},
        {"reverbLowCutHz", 200},
    };
    for (const auto& [key, value] : rest) j[key] = value;
    return j;
}

// Id, display name and override of each BANK 1 preset, in bank order.
struct Bank1Entry {
    const char* id;
    const char* name;
    Json override;
};

// Position 3 must stay "b3_clean_strat", because tavrixBank2Presets picks it by index; an entry
// inserted before it would change the whole of BANK 2. An override needs only the keys that depart
// from bank1Base: Gospel Lead gives three, so its drive 3 and its 400 ms delay are the base's.
const std::vector<Bank1Entry>& bank1Entries() {
    static const std::vector<Bank1Entry> entries{
        {"b3_lead_melodico", "Lead Melodico",
         Json{{"namModel", 17},         {"cabinetIrId", "tavrix_gb_606"},
              {"presetLevelMatchingDb", 0.2}, {"compressorThresholdDb", -24},
              {"compressorRatio", 2.5}, {"driveModel", 0},
              {"overdriveDrive", 5},    {"overdriveTone", 0.6},
              {"ampMidDb", 1.5},        {"ampTrebleDb", 1},
              {"eqLowDb", -1.5},        {"eqHighDb", -7},
              {"delayTimeMs", 380},     {"delayFeedbackPercent", 22},
              {"delayMixPercent", 15},  {"reverbDecayMs", 2600},
              {"reverbPreDelayMs", 20}, {"reverbMixPercent", 25},
              {"reverbDampingPercent", 45}, {"eqMidDb", 6}}},
        {"b3_gospel_lead", "Gospel Lead",
         Json{{"namModel", 20}, {"cabinetIrId", "tavrix_gb_57_a"}, {"presetLevelMatchingDb", -7.2}}},
        {"b3_solo_anos_80", "Solo Anos 80",
         Json{{"namModel", 19}, {"cabinetIrId", "tavrix_gb_57_a"}, {"presetLevelMatchingDb", -4.4}}},
        {"b3_clean_strat", "Clean Strat",
         Json{{"namModel", 17},          {"cabinetIrId", "tavrix_mesa_deep"},
              {"presetLevelMatchingDb", 11.4}, {"noiseGateThresholdDb", -60},
              {"compressorThresholdDb", -26},  {"compressorRatio", 3.5},
              {"compressorAttackMs", 15},      {"compressorMakeupGainDb", 4},
              {"driveModel", 1},         {"overdriveDrive", 1.5},
              {"overdriveTone", 0.55},   {"ampBassDb", 1},
              {"ampTrebleDb", 1.5},      {"eqMidDb", -4},
              {"eqHighDb", 0},           {"delayTimeMs", 320},
              {"delayFeedbackPercent", 15}, {"delayMixPercent", 10},
              {"reverbDecayMs", 2800},   {"reverbPreDelayMs", 15},
              {"reverbMixPercent", 22},  {"reverbDampingPercent", 45}}},
        // Positions 4 to 7: our own voicings within the same keys.
        {"b3_rock_gospel", "Rock Gospel",
         Json{{"namModel", 23},          {"cabinetIrId", "tavrix_mesa_bal"},
              {"presetLevelMatchingDb", 5.7}, {"driveModel", 1},
              {"overdriveDrive", 4},     {"overdriveTone", 0.55},
              {"ampMidDb", 1},           {"eqLowDb", -1},
              {"eqHighDb", -2},          {"delayTimeMs", 350},
              {"delayFeedbackPercent", 18}, {"delayMixPercent", 12},
              {"reverbDecayMs", 1800},   {"reverbMixPercent", 14}}},
        {"b3_lead_moderno", "Lead Moderno",
         Json{{"namModel", 22},          {"cabinetIrId", "tavrix_v30_57_a"},
              {"presetLevelMatchingDb", -6.0}, {"noiseGateThresholdDb", -58},
              {"driveModel", 6},         {"overdriveDrive", 4},
              {"overdriveTone", 0.55},   {"ampBassDb", -1},
              {"ampMidDb", 2},           {"eqLowDb", -1},
              {"eqHighDb", -3},          {"delayTimeMs", 420},
              {"delayFeedbackPercent", 24}, {"delayMixPercent", 16},
              {"reverbDecayMs", 2400},   {"reverbMixPercent", 18}}},
        {"b3_worship_delay", "Worship Delay",
         Json{{"namModel", 18},          {"cabinetIrId", "tavrix_gb_606"},
              {"presetLevelMatchingDb", -3.5}, {"driveModel", 1},
              {"overdriveDrive", 2.5},   {"overdriveTone", 0.6},
              {"ampTrebleDb", 1},        {"eqLowDb", -2},
              {"eqHighDb", -2},          {"delayTimeMs", 480},
              {"delayFeedbackPercent", 35}, {"delayMixPercent", 28},
              {"reverbDecayMs", 3200},   {"reverbPreDelayMs", 30},
              {"reverbMixPercent", 24},  {"reverbDampingPercent", 45}}},
        {"b3_worship_ambient", "Worship Ambient",
         Json{{"namModel", 17},          {"cabinetIrId", "tavrix_gb_606"},
              {"presetLevelMatchingDb", 9.5}, {"noiseGateThresholdDb", -60},
              {"compressorThresholdDb", -26}, {"compressorRatio", 3.5},
              {"driveModel", 1},         {"overdriveDrive", 2},
              {"overdriveTone", 0.55},   {"ampBassDb", 1},
              {"ampTrebleDb", 1},        {"eqMidDb", -2},
              {"eqHighDb", -3},          {"delayTimeMs", 540},
              {"delayFeedbackPercent", 38}, {"delayMixPercent", 26},
              {"reverbDecayMs", 4200},   {"reverbPreDelayMs", 35},
              {"reverbMixPercent", 34},  {"reverbDampingPercent", 40}}},
    };
    return entries;
}

// ---- BANK 2 ----

struct Bank2Entry {
    const char* id;
    const char* name;
    Json override;
};

// What every BANK 2 override sets; the values not listed come from "b3_clean_strat".
Json bank2Override(int namModel, const char* cabinet, double levelDb, bool driveOn, bool compressorOn, bool chorusOn) {
    // A brace list made only of pairs that start with a text becomes a JSON object, not an array.
    // The switches are written even when off, because "b3_clean_strat" is built with drive and
    // compressor on and would pass that on.
    return Json{{"namModel", namModel},
                {"cabinetIrId", cabinet},
                {"presetLevelMatchingDb", levelDb},
                {"overdriveOn", driveOn},
                {"compressorOn", compressorOn},
                {"noiseGateThresholdDb", -60},
                {"chorusOn", chorusOn},
                {"delayOn", true},
                {"reverbOn", true}};
}

Json withSynthDrive(Json o, double drive, double tone) {
    // Sets the drive's values only; whether the drive sounds is decided by driveOn in
    // bank2Override.
    o["driveModel"] = 1;
    o["overdriveDrive"] = drive;
    o["overdriveTone"] = tone;
    return o;
}

// Returns to the values of bank1Base where "b3_clean_strat" has -26, 3.5, 15 and 4. The release is
// not set and stays at the base's 200 ms, which Clean Strat leaves alone.
Json withSynthCompressor(Json o) {
    o["compressorThresholdDb"] = -22;
    o["compressorRatio"] = 3;
    o["compressorAttackMs"] = 12;
    o["compressorMakeupGainDb"] = 3;
    return o;
}

std::vector<Bank2Entry> bank2Entries() {
    // Clean Chorus brings its own amp, EQ, chorus, delay and reverb values, such as a 435 ms
    // delay; the other entries keep Clean Strat's 320 ms.
    Json cleanChorus{{"namModel", 17},
                     {"cabinetIrId", "tavrix_gb_606"},
                     {"presetLevelMatchingDb", 12.0},
                     {"overdriveOn", false},
                     {"compressorOn", false},
                     {"noiseGateThresholdDb", -60},
                     {"ampBassDb", 2},
                     {"ampMidDb", -2},
                     {"ampTrebleDb", -5},
                     {"eqLowDb", 3},
                     {"eqMidDb", -1},
                     {"eqHighDb", -2},
                     {"chorusOn", true},
                     {"chorusRateHz", 0.8},
                     {"chorusDepthPercent", 30},
                     {"chorusMixPercent", 37},
                     {"chorusStereoWidthPercent", 70},
                     {"delayOn", true},
                     {"delayTimeMs", 435},
                     {"delayFeedbackPercent", 25},
                     {"delayMixPercent", 20},
                     {"reverbOn", true},
                     {"reverbDecayMs", 2400},
                     {"reverbPreDelayMs", 20},
                     {"reverbMixPercent", 17},
                     {"reverbDampingPercent", 45}};
    // The helpers touch different keys, so their nesting order doesn't matter. "b2_synth_chorus"
    // ends up with model 17, level 7.8, all three switches on, drive 3, tone 0.5 and a compressor
    // at -22 with ratio 3.
    return {
        {"b2_clean_chorus", "Clean Chorus", std::move(cleanChorus)},
        {"b2_clean_british", "Clean British", bank2Override(17, "tavrix_gb_606", 8.2, false, false, false)},
        {"b2_clean_boutique", "Clean Boutique", bank2Override(17, "tavrix_gb_606", 8.5, false, false, false)},
        {"b2_clean_rhythm", "Clean Rhythm", bank2Override(17, "tavrix_gb_57_a", 7.1, false, false, false)},
        {"b2_synth_lead", "Synthwave Lead",
         withSynthDrive(bank2Override(18, "tavrix_v30_57_a", 0.6, true, false, false), 6, 0.6)},
        {"b2_synth_drive", "Synthwave Drive",
         withSynthCompressor(withSynthDrive(bank2Override(23, "tavrix_gb_606", 4.2, true, true, false), 6, 0.6))},
        {"b2_synth_chorus", "Synthwave Chorus",
         withSynthCompressor(withSynthDrive(bank2Override(17, "tavrix_mesa_bal", 7.8, true, true, true), 3, 0.5))},
        {"b2_synth_solo", "Synthwave Solo",
         withSynthCompressor(bank2Override(18, "tavrix_v30_57_a", 2.8, false, true, false))},
    };
}

TavrixBank factoryBank(const char* id, const char* name) {
    return TavrixBank{QString::fromLatin1(id), QString::fromLatin1(name), TavrixBankType::factory};
}

// The names are copied out, so a temporary table such as the result of bank2Entries() can be
// passed.
template <typename Entries>
std::vector<QString> namesOf(const Entries& entries) {
    std::vector<QString> names;
    for (const auto& entry : entries) names.push_back(QString::fromUtf8(entry.name));
    return names;
}

std::vector<QString> bank3Names() {
    std::vector<QString> names;
    for (const auto& row : kBank3Rows) names.push_back(QString::fromUtf8(row.name));
    return names;
}

}  // namespace

// Hands out the list itself, so adding, removing or replacing a card changes it for all callers,
// while the pristine copies stay as they were.
TavrixPresetList& tavrixFactoryPresets() { return factoryCards().cards; }

std::vector<TavrixPresetValues> originalFactoryPresetsCopy() {
    std::vector<TavrixPresetValues> out;
    for (const auto& record : factoryCards().pristine) out.push_back(record.copy());
    return out;
}

// These are the BANK 3 records. Their ids begin with "k1_" and those of BANK 1 with "b3_", so the
// prefix does not tell the bank.
TavrixPresetList& tavrixUserBankPresets() {
    static TavrixPresetList presets = [] {
        TavrixPresetList out;
        const Json base = cleanTopObject();
        for (const Bank3Row& row : kBank3Rows) {
            // Each row starts from its own copy of the base, so nothing carries over from the row
            // before. For Drive Base, model 19, level -9.7, drive model 2 and chorus off replace
            // Clean Top's values, while EQ low 6 and the 2230.8 ms reverb remain.
            Json j = base;
            j["id"] = row.id;
            j["namModel"] = row.namModel;
            j["cabinetIrId"] = row.cabinet;
            j["presetLevelMatchingDb"] = row.levelDb;
            j["driveModel"] = row.driveModel;
            j["chorusOn"] = row.chorus;
            j["delayOn"] = row.delay;
            out.push_back(std::make_shared<TavrixPresetValues>(TavrixPresetValues::fromJson(j)));
        }
        return out;
    }();
    return presets;
}

TavrixPresetList& tavrixMainBankPresets() {
    static TavrixPresetList presets = [] {
        TavrixPresetList out;
        const Json base = bank1Base();
        for (const Bank1Entry& entry : bank1Entries()) {
            Json over = Json::object();
            over["id"] = entry.id;
            // The override is laid over the id, so an "id" key inside it would win; entries must
            // not hold one. Merged over the base, Lead Melodico's delay goes from 400 to 380 ms
            // and its compressor attack stays at 12.
            over.update(entry.override);
            Json merged = base;
            merged.update(over);
            out.push_back(std::make_shared<TavrixPresetValues>(TavrixPresetValues::fromJson(merged)));
        }
        return out;
    }();
    return presets;
}

TavrixPresetList tavrixBank2Presets() {
    // Reads the shared Clean Strat record as it is now, so values changed in it earlier pass into
    // the BANK 2 built here. With fewer than four records at() throws.
    Json source = tavrixMainBankPresets().at(3)->toJson();
    // toJson writes Clean Strat's level reference. Left in, it would be read back for each entry,
    // and effectivePresetLevelMatchingDb would add the table difference between the two amp models
    // to the entry's level. Without the key fromJson uses the entry's own model and the difference
    // is zero.
    source.erase("levelRefModel");
    TavrixPresetList out;
    for (const Bank2Entry& entry : bank2Entries()) {
        Json merged = source;
        merged.update(entry.override);
        // The source still carries Clean Strat's id; without this line all eight records would
        // share it.
        merged["id"] = entry.id;
        out.push_back(std::make_shared<TavrixPresetValues>(TavrixPresetValues::fromJson(merged)));
    }
    return out;
}

std::vector<QString> tavrixBank2DisplayNames() { return namesOf(bank2Entries()); }

// The preset lists are copied, but their elements are shared pointers: for BANK 1 and BANK 3 they
// point at the shared records, so an edit made through them changes the shared bank, while BANK
// 2's records are new at each call. Each bank takes records and names from one table, which makes
// index i match in both lists.
std::vector<TavrixFactoryBankContent> factoryBankContentsForPlatform() {
    std::vector<TavrixFactoryBankContent> out;
    out.push_back({factoryBank("tavrix_bank1", "BANK 1 TAVRIX"), tavrixMainBankPresets(), namesOf(bank1Entries())});
    out.push_back({factoryBank("tavrix_bank2", "BANK 2 TAVRIX"), tavrixBank2Presets(), tavrixBank2DisplayNames()});
    out.push_back({factoryBank("tavrix_bank3", "BANK 3 TAVRIX"), tavrixUserBankPresets(), bank3Names()});
    return out;
}

}  // namespace tavrix
