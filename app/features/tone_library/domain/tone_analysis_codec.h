#pragma once

#include "features/tone_library/domain/tone_analysis.h"

#include <nlohmann/json.hpp>

namespace tavrix {

class ToneRecordNode;

// The stored form of an analysis inside a library item. Keys are written in a fixed order and a
// nested part only when it exists; reading never fails, every missing or mistyped value takes
// its default.
class ToneAnalysisCodec {
public:
    using Json = nlohmann::ordered_json;

    static Json toJson(const ToneAnalysis& analysis);
    // Anything that is not an object reads as the default analysis.
    static ToneAnalysis fromJson(const Json& object);
    // The same reading of a record read straight from a file.
    static ToneAnalysis fromRecord(const ToneRecordNode& object);
};

}  // namespace tavrix
