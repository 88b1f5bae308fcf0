#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace tavrix {

// The separation cache: song_engine_cache/<sha256 of the content> in the application-support
// folder, one separation output folder per music file content. Nothing deletes an entry.
class SeparationCache {
public:
    // `appSupport` is the folder to keep it in; empty means AppFolders::appSupport().
    explicit SeparationCache(QString appSupport = {});

    // The entry's folder (not created here; the engine creates it).
    QString cacheDirFor(const QString& digest) const;
    // True when manifest.json, guitar_proxy.wav and rest.wav all exist in the entry.
    bool hasCachedResult(const QString& digest) const;
    // The entry's manifest.json as a JSON object. Throws a JSON error for text that does not parse
    // or is no object, SeparationFileError when it cannot be read.
    nlohmann::ordered_json readManifest(const QString& digest) const;

private:
    QString appSupport_;
};

}  // namespace tavrix
