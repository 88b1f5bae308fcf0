#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix {

// A UTC instant with microseconds (QDateTime keeps only milliseconds, and the library's dates
// carry microseconds).
struct ToneDateTime {
    std::int64_t microsSinceEpoch = 0;  // 0 is 1970-01-01T00:00:00Z, the default of every date

    static ToneDateTime now();
    static ToneDateTime fromMicros(std::int64_t micros) { return ToneDateTime{micros}; }

    // "2025-03-14T15:30:12.345Z": milliseconds always, microseconds only when not zero.
    std::string toIso() const;

    // A date, then "T" or a space and a time with optional seconds and fraction (digits past the
    // sixth dropped), then "Z", ±hh:mm or nothing (local time); a date alone is local midnight.
    // Anything else gives `fallback`.
    static ToneDateTime parse(std::string_view text);  // the epoch when it does not read
    static ToneDateTime parse(std::string_view text, ToneDateTime fallback);
    // Whether `text` reads as a date at all.
    static bool tryParse(std::string_view text, ToneDateTime* out);

    friend bool operator==(const ToneDateTime&, const ToneDateTime&) = default;
};

}  // namespace tavrix
