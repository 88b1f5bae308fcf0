#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace tavrix {

class PreferenceStore;

// The favourite presets: factory and user preset ids mixed in one JSON array of texts under
// "tavrix_favorite_presets_v1", in the order they were marked, without duplicates. Ids are never
// checked against the presets, so a deleted preset's id stays until it is toggled off. Keeps no
// state. UI thread.
class TavrixFavoritePresetStore {
public:
    static inline const QString kKey = QStringLiteral("tavrix_favorite_presets_v1");

    explicit TavrixFavoritePresetStore(std::shared_ptr<PreferenceStore> preferences);

    // In insertion order. A stored value that is not an array of texts reads as empty (logged),
    // so one bad value cannot lock the player out: the next toggle rewrites it.
    QStringList loadAll() const;
    // True when the id is a favourite afterwards (added at the end), false when it was removed.
    bool toggle(const QString& id);

private:
    std::shared_ptr<PreferenceStore> preferences() const;

    std::shared_ptr<PreferenceStore> preferences_;
};

}  // namespace tavrix
