#pragma once

#include "features/presets/domain/tavrix_preset_values.h"

#include <QString>

#include <array>
#include <optional>

namespace tavrix {

// Where a song slot's preset was taken from; stored by member name.
enum class TavrixSongPresetBaseSource { factory, myPreset };

// "factory" / "myPreset".
QString tavrixSongPresetBaseSourceName(TavrixSongPresetBaseSource source);
// "TavrixSongPresetBaseSource.factory" / "TavrixSongPresetBaseSource.myPreset".
QString tavrixSongPresetBaseSourceText(TavrixSongPresetBaseSource source);

// One filled slot of a song board: a complete preset of its own and where it came from.
struct TavrixSongSlot {
    TavrixSongPresetBaseSource baseSource = TavrixSongPresetBaseSource::factory;
    QString basePresetId;
    QString basePresetName;  // the Live card takes this name when the board is applied
    TavrixPresetValues values{QString()};

    // Throws TavrixJsonTypeError when the object or one of its keys has the wrong kind; an
    // unknown or missing "baseSource" reads as factory.
    static TavrixSongSlot fromJson(const TavrixJsonMap& json);
    TavrixJsonMap toJson() const;

    bool operator==(const TavrixSongSlot&) const = default;
};

// The eight presets of one song; slot i feeds Live card i+1, an empty slot leaves that card as it is.
struct TavrixSongBoard {
    static constexpr int kSlotCount = 8;

    QString id;        // microseconds since the epoch at creation, as decimal text
    QString songName;
    // The board's "slots" (Qt reserves the plain word).
    std::array<std::optional<TavrixSongSlot>, kSlotCount> songSlots;

    // Always eight entries: a shorter "slots" array leaves the rest empty, a longer one is cut.
    // Throws TavrixJsonTypeError on a value of the wrong kind.
    static TavrixSongBoard fromJson(const TavrixJsonMap& json);
    // Keys "id", "songName", "slots" in that order; null for an empty slot.
    TavrixJsonMap toJson() const;

    bool operator==(const TavrixSongBoard&) const = default;
};

}  // namespace tavrix
