#pragma once

#include "features/presets/domain/tavrix_user_preset.h"
#include "features/tone_library/domain/tone_date_time.h"
#include "features/tone_pack/domain/tavrix_pack_enums.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// A tone library file as the pack service sees it.
struct TavrixPackLibraryFile {
    std::string sha256;
    TavrixPackResourceType type = TavrixPackResourceType::nam;
    std::string displayName;
    QString path;  // the library's stored copy
    ToneDateTime addedAt{};  // when the library took this item in
    QString sourcePath{};      // where the library took it from
    ToneDateTime updatedAt{};  // the item's last change, the player's or the library's
};

// The tone library, as the pack service reaches it. Calls block their caller (the UI thread keeps
// running its events meanwhile). [UI thread]
class TavrixPackLibraryPort {
public:
    virtual ~TavrixPackLibraryPort() = default;
    // The intact item with this SHA-256, else nothing.
    virtual std::optional<TavrixPackLibraryFile> find(const std::string& sha256) = 0;
    // Whether the library has an item with this SHA-256 at all, its stored copy intact or not.
    virtual bool holds(const std::string& sha256) = 0;
    // Adds the file and answers its library id (its SHA-256); a file added here is named
    // `displayName`, one the library already held keeps its own name. TavrixPackException with
    // the library's reason when it refuses the file.
    virtual std::string importFile(const QString& path, const std::string& displayName) = 0;
    // Moves the item's files out of the library; an id the library does not hold counts as removed.
    virtual void remove(const std::string& sha256) = 0;
};

// The user presets. [UI thread]
class TavrixPackPresetPort {
public:
    virtual ~TavrixPackPresetPort() = default;
    virtual std::vector<TavrixUserPreset> loadAll() = 0;
    // An id for a new preset, handed out before it is saved: no stored preset has it, no other save
    // gets it, and read as a number it is no earlier than `notBefore`'s microseconds (an import's
    // recovery tells the import's own presets by that). Throws std::runtime_error.
    virtual QString newId(ToneDateTime notBefore = {}) = 0;
    // A new user preset under `id` (from newId); answers it. Throws std::runtime_error when it was
    // not saved, and refuses an id a stored preset has.
    virtual QString save(const QString& name, const TavrixPresetValues& values,
                         const std::optional<QString>& cabinetIrId, const QString& id) = 0;
    // An id that no longer exists changes nothing. Throws std::runtime_error on failure.
    virtual void remove(const QString& id) = 0;
    // Returns once every save and delete so far is on disk (a store may still have them queued
    // when they return); what is written down as done afterwards then never runs ahead of them.
    virtual void settle() {}
};

}  // namespace tavrix
