#pragma once

#include "features/tone_library/application/tone_library.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrix {

enum class ToneImportPhase { analyzing, preview, committing, done };

// One import, from the picked paths to the outcome of each file.
struct ToneImportSession {
    ToneImportPhase phase = ToneImportPhase::analyzing;
    int done = 0;
    int total = 0;
    std::vector<ToneImportCandidate> candidates;
    std::set<std::size_t> selected;
    bool includeIncompatible = false;
    std::vector<ToneImportOutcome> outcomes;
    std::optional<std::string> error;

    // Importable as it stands, or, with incompatible files allowed, a read, new, known-kind file
    // whose only fault is being incompatible.
    bool selectable(std::size_t index) const;
    int count(const std::function<bool(const ToneImportCandidate&)>& predicate) const;
};

}  // namespace tavrix
