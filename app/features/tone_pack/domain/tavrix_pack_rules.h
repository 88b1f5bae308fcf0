#pragma once

#include "features/tone_pack/domain/tavrix_pack_enums.h"

#include <string>
#include <string_view>

namespace tavrix {

// The rules every piece of pack code shares: cleaning the texts that come out of a pack, and the
// forms of a SHA-256 and of the preset and resource entry names. Lengths count UTF-16 units, as
// the rest of the app does. Names are matched exactly as given: no normalisation, no case folding.
class TavrixPackRules {
public:
    static constexpr std::string_view kDefaultNameFallback = "SOM IMPORTADO";
    static constexpr int kNameMax = 40;

    // Control characters become spaces, runs of white space one space, trimmed; empty gives
    // `fallback`; cut to 40 units and trimmed again.
    static std::string cleanName(std::string_view text, std::string_view fallback = kDefaultNameFallback);
    // Control characters other than tab, line feed and carriage return removed, trimmed, cut to
    // `max` units (the cut is not trimmed).
    static std::string cleanText(std::string_view text, int max = 500);

    static bool isSha256(std::string_view text);
    static bool isPresetFile(std::string_view name);
    static bool isResourceFile(std::string_view name);
    // "resources/<sha256>.nam" for a model, ".wav" for an impulse response.
    static std::string resourceFileName(std::string_view sha256, TavrixPackResourceType type);
};

}  // namespace tavrix
