/*
 * Removes one stored preference key, and does nothing when handed a null store.
 */
#include "features/morph/infrastructure/tavrix_morph_store.h"

#include "core/prefs/preference_store.h"

namespace tavrix {

void TavrixMorphStore::clearAll(std::shared_ptr<PreferenceStore> preferences) {
    if (preferences) preferences->remove(kKey);
}

}  // namespace tavrix
