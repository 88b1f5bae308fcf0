#pragma once

#include <QString>

#include <memory>

namespace tavrix {

class PreferenceStore;

// The retired morph preference: nothing reads it any more; the live rig removes it once at start.
class TavrixMorphStore {
public:
    static inline const QString kKey = QStringLiteral("tavrix_morph_v1");

    // Removes the key from `preferences`.
    static void clearAll(std::shared_ptr<PreferenceStore> preferences);
};

}  // namespace tavrix
