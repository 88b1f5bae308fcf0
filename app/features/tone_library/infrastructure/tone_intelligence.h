#pragma once

#include "features/tone_library/application/tone_library.h"
#include "features/tone_library/domain/tone_analysis.h"
#include "features/tone_library/infrastructure/tone_engine_probe.h"

#include <QString>

#include <optional>

namespace tavrix {

// The tone library's file analysis: the inspection and, for a model that passed it, the tone
// probe. Never writes files.
class ToneIntelligence {
public:
    ToneIntelligence(const TavrixEngineProfile& profile, std::optional<ToneEngineProbe> probe)
        : profile_(profile), probe_(std::move(probe)) {}

    // The program beside the app with the 60 s limit, or none when it is not installed.
    static std::optional<ToneEngineProbe> defaultProbe();

    // Blocks until the inspection (on its own worker) and any probe run are done. [worker thread]
    ToneAnalysis analyze(const QString& path) const;

    bool probeAvailable() const { return probe_.has_value(); }
    const TavrixEngineProfile& profile() const { return profile_; }

private:
    TavrixEngineProfile profile_;
    std::optional<ToneEngineProbe> probe_;
};

// What the app and the headless tool open the library with: this analysis with the default probe
// and the conversion for the engine.
ToneLibraryCollaborators toneLibraryCollaborators();

}  // namespace tavrix
