/*
 * Converts a stage routing between its three forms: the structs that the screen edits, the JSON
 * that is stored, and the flat float block that goes to the engine. Reading forgives missing
 * fields, which take their defaults, and clamps the fields that become a channel count or an enum,
 * but throws when a map or the output list is of the wrong kind. The block is filled from the
 * structs as they stand, so whether a routing fits an interface is a separate question, answered
 * by problemsFor. The ready-made layouts produce the same output structs and use -60 dB for "no
 * signal", the value at which the monitor checks stop counting a level.
 */
#include "features/stage_desk/domain/stage_desk_config.h"

#include "core/json/tavrix_json_reading.h"
#include "l10n/tavrix_count_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

// A number of any kind read into an integer field, truncated toward zero; a value beyond the
// 32-bit range keeps the field's default rather than wrapping.
int integerField(const Json& map, const char* key, int fallback) {
    const auto value = json_read::number(map, key);
    if (!value || !std::isfinite(*value)) return fallback;
    const double truncated = std::trunc(*value);
    // Both int limits are exact as doubles, so the comparison is exact too. 2.9 gives 2 and -0.5
    // gives 0, while 3000000000 leaves the range and gives the fallback. The cast below relies on
    // this test, since converting an out-of-range double to int is undefined.
    if (truncated < static_cast<double>(std::numeric_limits<int>::min()) ||
        truncated > static_cast<double>(std::numeric_limits<int>::max())) {
        return fallback;
    }
    return static_cast<int>(truncated);
}

// Applies no range check: a stored level or frequency outside its slider's range is kept as it is,
// and survives a load and save unchanged.
double realField(const Json& map, const char* key, double fallback) {
    return json_read::number(map, key).value_or(fallback);
}

// Sets what differs between the ready-made layouts; output level, phase, EQ switch and EQ bands
// keep the struct defaults, so a layout starts at 0 dB with the EQ off.
StageOutput layoutOutput(int ch, int n, StageRole role, StageMode mode, double guitar, double click, double ret) {
    StageOutput o;
    o.ch = ch;
    o.n = n;
    o.role = role;
    o.mode = mode;
    o.guitar = guitar;
    o.click = click;
    o.ret = ret;
    return o;
}

}  // namespace

QString stageRoleName(StageRole role) {
    switch (role) {
        case StageRole::foh: return QStringLiteral("PA / FOH");
        case StageRole::monitor: return QStringLiteral("MONITOR");
        // Leaves the switch for the shared return below, which also gives a role outside the enum
        // a name. stageModeName treats mute the same way.
        case StageRole::other: break;
    }
    return QStringLiteral("OUTRO");
}

QString stageModeName(StageMode mode) {
    switch (mode) {
        case StageMode::stereo: return QStringLiteral("Estéreo");
        case StageMode::sum: return QStringLiteral("Soma L+R");
        case StageMode::copyL: return QStringLiteral("Cópia L");
        case StageMode::copyR: return QStringLiteral("Cópia R");
        case StageMode::mute: break;
    }
    return QStringLiteral("Mudo (sem guitarra)");
}

QString channelLabel(const StageOutput& output) {
    // ch counts from 0 and labels from 1, so ch = 2 with n = 2 reads "3-4" and ch = 2 with n = 1
    // reads "3".
    if (output.n == 2) return QString::number(output.ch + 1) + QLatin1Char('-') + QString::number(output.ch + 2);
    return QString::number(output.ch + 1);
}

// The keys are the stored format and must stay the same as those in fromJson; a key renamed on one
// side makes that field fall back to its default on the next load.
Json StageOutput::toJson() const {
    Json j = Json::object();
    j["ch"] = ch;
    j["n"] = n;
    j["role"] = static_cast<int>(role);
    j["mode"] = static_cast<int>(mode);
    j["level"] = level;
    j["guitar"] = guitar;
    j["click"] = click;
    j["ret"] = ret;
    j["inv"] = inv;
    j["eq"] = eq;
    j["lc"] = lc;
    j["hc"] = hc;
    j["lo"] = lo;
    j["mid"] = mid;
    j["midHz"] = midHz;
    j["hi"] = hi;
    return j;
}

StageOutput StageOutput::fromJson(const Json& map) {
    if (!map.is_object()) throw TavrixJsonTypeError("a Stage Desk output is not a map");
    StageOutput o;
    o.ch = integerField(map, "ch", 0);
    // Clamped to one channel or a pair: a stored 0 becomes 1 and a stored 5 becomes 2. The channel
    // label, the option codes of the screen and lastChannel() rely on n being 1 or 2. ch itself is
    // not clamped, so an output saved for a larger interface keeps its place.
    o.n = std::clamp(integerField(map, "n", 2), 1, 2);
    // The clamp comes before the cast so that the enum holds a named value; a stored role of 7
    // becomes 2, StageRole::other. The bounds must follow the enums when a role or mode is added.
    o.role = static_cast<StageRole>(std::clamp(integerField(map, "role", 0), 0, 2));
    o.mode = static_cast<StageMode>(std::clamp(integerField(map, "mode", 0), 0, 4));
    o.level = realField(map, "level", 0);
    o.guitar = realField(map, "guitar", 0);
    // A missing click or return level reads as -60, which the monitor checks treat as silent, so
    // an older or partial entry doesn't start sending click to a monitor.
    o.click = realField(map, "click", -60);
    o.ret = realField(map, "ret", -60);
    o.inv = json_read::isTrue(map, "inv");
    o.eq = json_read::isTrue(map, "eq");
    o.lc = realField(map, "lc", 0);
    o.hc = realField(map, "hc", 0);
    o.lo = realField(map, "lo", 0);
    o.mid = realField(map, "mid", 0);
    o.midHz = realField(map, "midHz", 1000);
    o.hi = realField(map, "hi", 0);
    return o;
}

Json StageDeskConfig::toJson() const {
    Json j = Json::object();
    j["v"] = 1;
    j["enabled"] = enabled;
    j["sumTrim"] = sumTrimDb;
    Json list = Json::array();
    // The list order is kept, and it matters: the screen numbers the outputs by it, and toFloats
    // sends them from the front.
    for (const auto& o : outputs) list.push_back(o.toJson());
    j["outputs"] = std::move(list);
    j["clickOn"] = clickOn;
    j["bpm"] = bpm;
    j["bpb"] = beatsPerBar;
    j["sub"] = subdivision;
    j["accent"] = accent;
    j["sound"] = sound;
    j["retL"] = returnInputL;
    j["retR"] = returnInputR;
    return j;
}

StageDeskConfig StageDeskConfig::fromJson(const Json& map) {
    if (!map.is_object()) throw TavrixJsonTypeError("a Stage Desk configuration is not a map");
    StageDeskConfig c;
    c.enabled = json_read::isTrue(map, "enabled");
    c.sumTrimDb = realField(map, "sumTrim", -6);
    const auto found = map.find("outputs");
    // A missing or null list gives a configuration without outputs, while another kind of value,
    // such as a number, throws and rejects the whole configuration.
    if (found != map.end() && !found->is_null()) {
        if (!found->is_array()) throw TavrixJsonTypeError("Stage Desk outputs are not a list");
        for (const auto& element : *found) {
            // Entries that are not maps are dropped and the rest move up: a list of map, 5, map
            // loads as two outputs.
            if (element.is_object()) c.outputs.push_back(StageOutput::fromJson(element));
        }
    }
    c.clickOn = json_read::isTrue(map, "clickOn");
    c.bpm = realField(map, "bpm", 120);
    c.beatsPerBar = integerField(map, "bpb", 4);
    c.subdivision = integerField(map, "sub", 1);
    const auto accent = map.find("accent");
    // On unless the stored value is the boolean false. A missing key, null, 0 or the text "false"
    // all leave the accent on, in line with the struct's default.
    c.accent = !(accent != map.end() && accent->is_boolean() && !accent->get<bool>());
    c.sound = integerField(map, "sound", 0);
    // -1 stands for no return input; real inputs count from 0.
    c.returnInputL = integerField(map, "retL", -1);
    c.returnInputR = integerField(map, "retR", -1);
    return c;
}

std::vector<float> StageDeskConfig::toFloats() const {
    // The block starts as zeros, so header places 12 to 15 and the slots of absent outputs are
    // sent as 0.
    std::vector<float> block(kBlockSize, 0.0f);
    const auto f = [](double v) { return static_cast<float>(v); };
    const auto b = [](bool v) { return v ? 1.0f : 0.0f; };
    // The count written to block[2] is the capped one, so it agrees with the slots filled below:
    // ten outputs send 8 and the last two are left out.
    const int sent = std::min<int>(static_cast<int>(outputs.size()), kMaxSentOutputs);
    block[0] = b(enabled);
    block[1] = f(sumTrimDb);
    block[2] = f(sent);
    block[3] = b(clickOn);
    block[4] = f(bpm);
    block[5] = f(beatsPerBar);
    block[6] = f(subdivision);
    block[7] = b(accent);
    block[8] = f(sound);
    block[9] = f(returnInputL);
    block[10] = f(returnInputR);
    // A float holds whole numbers exactly up to 16777216, far more than the click toggles and bar
    // changes that raise this counter in use.
    block[11] = f(clickGeneration);
    for (int k = 0; k < sent; ++k) {
        const StageOutput& o = outputs[static_cast<size_t>(k)];
        // Sixteen header floats, then sixteen per output: output 2 starts at 48, and output 7
        // fills 128 to 143, the end of the 144-float block. Raising kMaxSentOutputs therefore
        // needs a larger kBlockSize.
        float* slot = block.data() + 16 + 16 * k;
        slot[0] = f(o.ch);
        slot[1] = f(o.n);
        slot[2] = f(static_cast<int>(o.role));
        slot[3] = f(static_cast<int>(o.mode));
        slot[4] = f(o.level);
        slot[5] = f(o.guitar);
        slot[6] = f(o.click);
        slot[7] = f(o.ret);
        slot[8] = b(o.inv);
        slot[9] = b(o.eq);
        slot[10] = f(o.lc);
        slot[11] = f(o.hc);
        slot[12] = f(o.lo);
        slot[13] = f(o.mid);
        slot[14] = f(o.midHz);
        slot[15] = f(o.hi);
    }
    return block;
}

bool StageDeskConfig::clickReachesAnyMonitor() const {
    // Strictly above -60, so neither the default of -60 nor the -100 of a slider turned off
    // counts. Click levels on PA outputs are ignored, however high.
    return std::any_of(outputs.begin(), outputs.end(),
                       [](const StageOutput& o) { return o.role == StageRole::monitor && o.click > -60; });
}

bool StageDeskConfig::returnReachesAnyMonitor() const {
    return std::any_of(outputs.begin(), outputs.end(),
                       [](const StageOutput& o) { return o.role == StageRole::monitor && o.ret > -60; });
}

// Collects the texts in a fixed order: outputs beyond the interface, shared channels, return
// inputs, then click and return levels. These are notices; the configuration itself is not
// changed.
QStringList StageDeskConfig::problemsFor(int inputs, int outputCount) const {
    QStringList problems;
    for (const auto& o : outputs) {
        // Channels count from 0, so the pair 3-4 has last channel 3: it fits four outputs and is
        // reported for three, even though its first channel exists.
        if (o.lastChannel() >= outputCount) {
            problems << QStringLiteral("Saída ") + channelLabel(o) + QStringLiteral(": a interface só tem ") +
                            tavrixCountText(outputCount, QStringLiteral("saída"), QStringLiteral("saídas")) +
                            QStringLiteral(". Ela fica muda.");
        }
    }
    std::set<long long> seen;
    for (const auto& o : outputs) {
        for (long long c = o.ch; c <= static_cast<long long>(o.ch) + o.n - 1; ++c) {
            // insert fails when an earlier output already holds the channel. Pairs 1-2 and 2-3
            // give one text, for channel 2; three outputs on one channel give two.
            if (!seen.insert(c).second) {
                problems << QStringLiteral("Canal ") + QString::number(c + 1) +
                                QStringLiteral(" usado por duas saídas: os sinais se somam.");
            }
        }
    }
    // The -1 of an unused input stays below the count, so it raises nothing. L and R share one
    // text even when both are out of range.
    if (returnInputL >= inputs || returnInputR >= inputs) {
        problems << QStringLiteral("Retorno do técnico: a interface só tem ") +
                        tavrixCountText(inputs, QStringLiteral("entrada"), QStringLiteral("entradas")) + QStringLiteral(".");
    }
    if (clickOn && !clickReachesAnyMonitor()) {
        problems << QStringLiteral(
            "Metrônomo ligado, mas nenhuma saída de MONITOR tem volume de click. Ele nunca toca no PA/FOH.");
    }
    // Looking at L is enough here, because the screen clears R whenever L is set to none.
    if (returnInputL >= 0 && !returnReachesAnyMonitor()) {
        problems << QStringLiteral("Retorno do técnico escolhido, mas nenhuma saída de MONITOR tem volume de retorno.");
    }
    return problems;
}

// Adds layouts by channel count: one for a single channel, three for 2 or 3, five for 4 or 5, six
// from 6 up. The order of the additions matters, since the first entry is the default. The lambdas
// capture nothing, which is what lets them convert to the plain function pointer in build.
std::vector<StageLayout> StageLayout::forChannels(int channels) {
    using R = StageRole;
    using M = StageMode;
    std::vector<StageLayout> layouts;
    if (channels <= 0) return layouts;
    if (channels >= 2) {
        layouts.push_back({QStringLiteral("PA estéreo (1-2)"), QStringLiteral("L e R para a mesa, como sai de fábrica."),
                           [] { return std::vector<StageOutput>{layoutOutput(0, 2, R::foh, M::stereo, 0, -60, -60)}; }});
        layouts.push_back({QStringLiteral("PA mono nas saídas 1 e 2"),
                           QStringLiteral("Soma L+R nas duas (dual mono), para mesa mono."),
                           [] { return std::vector<StageOutput>{layoutOutput(0, 2, R::foh, M::sum, 0, -60, -60)}; }});
        layouts.push_back({QStringLiteral("PA mono (1) + Monitor mono (2)"),
                           QStringLiteral("Saída 1 para a mesa; saída 2 para o seu retorno/in-ear, com click e retorno "
                                          "do técnico."),
                           [] {
                               return std::vector<StageOutput>{layoutOutput(0, 1, R::foh, M::sum, 0, -60, -60),
                                                               layoutOutput(1, 1, R::monitor, M::sum, 0, -9, 0)};
                           }});
    } else {
        layouts.push_back({QStringLiteral("PA mono (1)"),
                           QStringLiteral("Interface de 1 saída: só PA, sem monitor separado."),
                           [] { return std::vector<StageOutput>{layoutOutput(0, 1, R::foh, M::sum, 0, -60, -60)}; }});
    }
    if (channels >= 4) {
        layouts.push_back({QStringLiteral("PA estéreo (1-2) + Monitor estéreo (3-4)"),
                           QStringLiteral("Mesa no 1-2, seu monitor no 3-4; click e retorno só no 3-4."),
                           [] {
                               return std::vector<StageOutput>{layoutOutput(0, 2, R::foh, M::stereo, 0, -60, -60),
                                                               layoutOutput(2, 2, R::monitor, M::stereo, 0, -9, 0)};
                           }});
        layouts.push_back({QStringLiteral("PA mono (1-2) + Monitor estéreo (3-4)"),
                           QStringLiteral("Mesa mono nas duas primeiras, seu monitor estéreo no 3-4."),
                           [] {
                               return std::vector<StageOutput>{layoutOutput(0, 2, R::foh, M::sum, 0, -60, -60),
                                                               layoutOutput(2, 2, R::monitor, M::stereo, 0, -9, 0)};
                           }});
    }
    if (channels >= 6) {
        layouts.push_back({QStringLiteral("PA (1-2) + Monitor (3-4) + Click da banda (5-6)"),
                           QStringLiteral("Click/retorno sozinhos no 5-6 (baterista/IEM da banda), sem guitarra."),
                           [] {
                               // The last pair is a monitor in mute mode with the guitar at -60,
                               // so it carries click at -6 dB and the return at 0 dB without the
                               // rig's sound. It must have the monitor role, because click and
                               // return count on monitor outputs alone.
                               return std::vector<StageOutput>{layoutOutput(0, 2, R::foh, M::stereo, 0, -60, -60),
                                                               layoutOutput(2, 2, R::monitor, M::stereo, 0, -9, 0),
                                                               layoutOutput(4, 2, R::monitor, M::mute, -60, -6, 0)};
                           }});
    }
    return layouts;
}

}  // namespace tavrix
