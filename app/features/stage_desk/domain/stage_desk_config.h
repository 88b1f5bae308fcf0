#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <vector>

namespace tavrix {

// What an output is for; stored and sent as its index.
enum class StageRole { foh = 0, monitor = 1, other = 2 };
// Which part of the rig's stereo guitar an output carries; stored and sent as its index.
enum class StageMode { stereo = 0, sum = 1, copyL = 2, copyR = 3, mute = 4 };

QString stageRoleName(StageRole role);  // "PA / FOH", "MONITOR", "OUTRO"
QString stageModeName(StageMode mode);  // "Estéreo", "Soma L+R", ...

// One routed output of the interface: a channel (n = 1) or the pair ch, ch + 1 (n = 2). Levels in
// dB, frequencies in Hz; -100 dB is what the screen writes for "off", 0 Hz turns a cut filter off.
struct StageOutput {
    int ch = 0;
    int n = 2;
    StageRole role = StageRole::foh;
    StageMode mode = StageMode::stereo;
    double level = 0;
    double guitar = 0;
    double click = -60;  // counts on monitor outputs only
    double ret = -60;    // counts on monitor outputs only
    bool inv = false;
    bool eq = false;
    double lc = 0;
    double hc = 0;
    double lo = 0;
    double mid = 0;
    double midHz = 1000;
    double hi = 0;

    int lastChannel() const { return ch + n - 1; }

    nlohmann::ordered_json toJson() const;
    // Throws TavrixJsonTypeError for a value of the wrong kind; clamps n, role and mode.
    static StageOutput fromJson(const nlohmann::ordered_json& map);

    bool operator==(const StageOutput&) const = default;
};

// The channels of an output counted from 1: "3-4" for a pair, "2" for one channel.
QString channelLabel(const StageOutput& output);

// The Stage Desk routing of one interface: edited in place by the screen, stored per output
// device, and handed to the engine as a block of 144 floats.
struct StageDeskConfig {
    static constexpr int kBlockSize = 144;
    static constexpr int kMaxSentOutputs = 8;

    bool enabled = false;
    double sumTrimDb = -6;
    std::vector<StageOutput> outputs;
    bool clickOn = false;
    double bpm = 120;
    int beatsPerBar = 4;
    int subdivision = 1;
    bool accent = true;
    int sound = 0;
    int clickGeneration = 0;  // bumped on click on/off and bar changes so the engine restarts the bar; never stored
    int returnInputL = -1;
    int returnInputR = -1;

    nlohmann::ordered_json toJson() const;
    // Throws TavrixJsonTypeError for a value of the wrong kind (or a map that is not one).
    static StageDeskConfig fromJson(const nlohmann::ordered_json& map);

    // Exactly kBlockSize values; only the first eight outputs are sent; nothing clamped.
    std::vector<float> toFloats() const;

    bool clickReachesAnyMonitor() const;
    bool returnReachesAnyMonitor() const;
    // The user texts of what does not fit an interface with these channel counts; empty when all fits.
    QStringList problemsFor(int inputs, int outputs) const;

    bool operator==(const StageDeskConfig&) const = default;
};

// A ready-made set of outputs for an interface.
struct StageLayout {
    QString name;
    QString description;
    std::vector<StageOutput> (*build)() = nullptr;  // new outputs on every call

    // The layouts that suit an interface with `channels` outputs; the first is the default.
    static std::vector<StageLayout> forChannels(int channels);
};

}  // namespace tavrix
