/*
 * Maps a content digest to its entry folder and answers from the file system on every call, with
 * no state besides the root folder. An entry counts as cached only with its manifest, which the
 * pass-through engine writes last, so one interrupted halfway is a miss. Callers can check
 * hasCachedResult() before readManifest(), which throws when the file is absent.
 */
#include "features/songs/infrastructure/separation_cache.h"

#include "core/json/tavrix_json_reading.h"
#include "core/paths/app_folders.h"
#include "features/songs/domain/separation_errors.h"
#include "features/songs/infrastructure/source_separation_engine.h"

#include <QFile>
#include <QFileInfo>

namespace tavrix {

SeparationCache::SeparationCache(QString appSupport) : appSupport_(std::move(appSupport)) {}

QString SeparationCache::cacheDirFor(const QString& digest) const {
    const QString root = appSupport_.isEmpty() ? AppFolders::appSupport() : appSupport_;
    return root + QStringLiteral("/song_engine_cache/") + digest;
}

bool SeparationCache::hasCachedResult(const QString& digest) const {
    const QString entry = cacheDirFor(digest);
    // Only existence is tested: an empty or damaged file still counts.
    for (const char* name : {kSeparationManifestName, kGuitarProxyStemName, kRestStemName})
        if (!QFileInfo::exists(separationOutputPath(entry, name))) return false;
    return true;
}

nlohmann::ordered_json SeparationCache::readManifest(const QString& digest) const {
    const QString path = separationOutputPath(cacheDirFor(digest), kSeparationManifestName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SeparationFileError(QStringLiteral("nao foi possivel ler %1: %2").arg(path, file.errorString()));
    auto manifest = nlohmann::ordered_json::parse(file.readAll().toStdString());
    // Text such as `[1]` is valid JSON and gets past parse(), so the type needs its own check.
    if (!manifest.is_object()) throw TavrixJsonTypeError("manifest.json nao e um objeto JSON");
    return manifest;
}

}  // namespace tavrix
