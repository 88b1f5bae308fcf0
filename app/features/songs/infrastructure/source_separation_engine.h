#pragma once

#include "features/songs/domain/separation_result.h"
#include "features/songs/infrastructure/song_library_result.h"

#include <QString>

#include <functional>

namespace tavrix {

// The separation output folder's files.
inline constexpr const char* kGuitarProxyStemName = "guitar_proxy.wav";
inline constexpr const char* kRestStemName = "rest.wav";
inline constexpr const char* kSeparationManifestName = "manifest.json";

// One way of splitting a music file into a guitar stem and the rest. Called on the UI thread;
// answers come on the UI thread.
class SourceSeparationEngine {
public:
    virtual ~SourceSeparationEngine() = default;

    // Whether the engine can run now.
    virtual void isAvailable(std::function<void(bool)> reply) = 0;
    // Writes guitar_proxy.wav, rest.wav and manifest.json into `outputDir` (created with its
    // parents) and answers what it wrote, or the failure.
    virtual void separate(const QString& inputPath, const QString& outputDir, SongReply<SeparationResult> reply) = 0;
    // True only for the pass-through, whose output is no separation at all.
    virtual bool isPassThrough() const { return false; }
};

// `folder` + "/" + `name`.
inline QString separationOutputPath(const QString& folder, const char* name) {
    return folder + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace tavrix
