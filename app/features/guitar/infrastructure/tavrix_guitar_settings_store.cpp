// Storage and engine sending of the guitar settings (declared with the record).
#include "core/prefs/preference_store.h"
#include "engine/tavrix_engine_bridge.h"
#include "features/guitar/domain/tavrix_guitar_settings.h"

namespace tavrix {

TavrixGuitarSettings TavrixGuitarSettings::load(std::shared_ptr<PreferenceStore> preferences) {
    return fromStored(preferences ? preferences->getStringList(kKey) : std::nullopt);
}

void TavrixGuitarSettings::save(std::shared_ptr<PreferenceStore> preferences) const {
    if (preferences) preferences->setStringList(kKey, toStored());
}

bool TavrixGuitarSettings::applyTo(TavrixEngineBridge& bridge) const {
    return bridge.setGuitar(model, piezoFx, position, tone, volume);
}

}  // namespace tavrix
