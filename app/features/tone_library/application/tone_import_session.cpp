/*
 * Decides which candidates of an import may be selected and counts those that meet a condition.
 */
#include "features/tone_library/application/tone_import_session.h"

#include <algorithm>

namespace tavrix {

bool ToneImportSession::selectable(std::size_t index) const {
    if (index >= candidates.size()) return false;
    const ToneImportCandidate& c = candidates[index];
    if (!c.blockReason()) return true;
    // A duplicate stays out here even when it would restore its copy, since an incompatible file
    // passes only if it is new.
    return includeIncompatible && c.analysis.sha256.has_value() && !c.duplicateId.has_value() &&
           c.analysis.kind != ToneFileKind::unknown && c.analysis.compatibility() == ToneCompatibility::incompatible;
}

int ToneImportSession::count(const std::function<bool(const ToneImportCandidate&)>& predicate) const {
    return static_cast<int>(std::count_if(candidates.begin(), candidates.end(), predicate));
}

}  // namespace tavrix
