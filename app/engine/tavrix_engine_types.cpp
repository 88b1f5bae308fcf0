/*
 * Turns loosely typed input (a stored model number, a tuner reading, a TAB-separated line) into
 * values the app can use. The three functions are independent and share no changing state. Bad
 * input yields a default model, an empty name, a zero or no result.
 */
#include "engine/tavrix_engine_types.h"

#include <QLocale>
#include <QStringList>

#include <array>

namespace tavrix {

TavrixNamModelId tavrixNamModelFromValue(std::optional<int> value) {
    if (!value) return TavrixNamModelId::lstm;
    constexpr std::array<TavrixNamModelId, 7> members = {
        TavrixNamModelId::lstm,    TavrixNamModelId::deluxe57Clean, TavrixNamModelId::deluxe57Drive,
        TavrixNamModelId::plexi,   TavrixNamModelId::jubilee,       TavrixNamModelId::amp5150III,
        TavrixNamModelId::markIIC,
    };
    // Current members are tried first, so the switch below sees only numbers that no member has:
    // 20 matches jubilee here, while 21 falls through and becomes amp5150III.
    for (TavrixNamModelId member : members) {
        if (static_cast<int>(member) == *value) return member;
    }
    switch (*value) {
    case 1: case 2: case 6: case 7: case 8: case 16: return TavrixNamModelId::deluxe57Clean;
    case 3: case 5: case 9: case 10: return TavrixNamModelId::deluxe57Drive;
    case 4: return TavrixNamModelId::markIIC;
    case 11: case 12: case 13: case 21: return TavrixNamModelId::amp5150III;
    case 14: return TavrixNamModelId::plexi;
    case 15: return TavrixNamModelId::jubilee;
    default: return TavrixNamModelId::lstm;
    }
}

QString TavrixTunerSnapshot::noteName() const {
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The range test keeps the index inside the twelve-entry table; index 1 with octave 3 gives
    // "C#3".
    if (!valid || noteIndex < 0 || noteIndex > 11) return {};
    return QString::fromLatin1(names[noteIndex]) + QString::number(octave);
}

std::optional<TavrixStageInfo> TavrixStageInfo::parse(const QString& text) {
    const QStringList fields = text.split(QLatin1Char('\t'));
    if (fields.size() <= 6) return std::nullopt;
    auto integer = [](const QString& field) {
        bool ok = false;
        const int value = QLocale::c().toInt(field, &ok);
        return ok ? value : 0;
    };
    TavrixStageInfo info;
    info.outputName = fields[0];
    info.outputChannels = integer(fields[1]);
    info.inputName = fields[2];
    info.inputChannels = integer(fields[3]);
    info.mode = fields[4];
    info.sampleRate = integer(fields[5]);
    info.periodFrames = integer(fields[6]);
    // A seven-field line is accepted and leaves the period at 0. An eighth field that does not
    // parse also reads as 0.
    if (fields.size() >= 8) {
        bool ok = false;
        const double ms = QLocale::c().toDouble(fields[7], &ok);
        info.driverForcedPeriodMs = ok ? ms : 0;
    }
    return info;
}

}  // namespace tavrix
