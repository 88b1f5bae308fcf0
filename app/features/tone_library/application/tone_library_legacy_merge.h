#pragma once

#include "features/tone_library/application/tone_library_result.h"

#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace tavrix {

class PreferenceStore;
class ToneLibraryStore;

// Brings an older installation's tone library items and pedal setup into the current one, once
// per older folder: the older folder sits beside the application-support folder and is only read.
// The marker "versoes_antigas.json" in the library root names the folders already merged.
class ToneLibraryLegacyMerge {
public:
    static constexpr const char* kOlderFolderNames[] = {"TAVRIX Fretdeck Fase 2"};
    static constexpr const char* kMarkerFile = "versoes_antigas.json";
    static constexpr const char* kPedalRigKey = "tavrix_expression_rig_v1";

    // [UI thread] Merges every older folder into the app's library with the app's preference
    // store `preferences`; `done` gets the number of items brought. Never fails: an error is
    // logged, and a busy library is merged at the next start.
    static void run(std::shared_ptr<PreferenceStore> preferences, std::function<void(int merged)> done);
    static void run(const QString& appSupport, const QString& currentRoot, std::shared_ptr<PreferenceStore> preferences,
                    std::function<void(int merged)> done);

    // [UI thread] Merges one older folder while holding the current library's lock; file copies run
    // on a worker. Fails with the store's errors (ToneLibraryBusyException when the lock is held).
    static void mergeFolder(const QString& currentRoot, const QString& olderFolder,
                            std::shared_ptr<PreferenceStore> preferences, ToneReply<int> done);

    // [worker] Copies through "<target name>.part" in the current library's staging folder.
    static void _copy(const QString& source, const QString& target, const ToneLibraryStore& current);
    // [UI thread] Copies the older pedal setup when the current store has none.
    static void _mergeSettings(const QString& olderFolder, PreferenceStore& preferences);
    // [any thread] The folder names in the marker; empty when it is missing or unreadable.
    static std::set<std::string> _readMarker(const QString& markerFile);
};

}  // namespace tavrix
