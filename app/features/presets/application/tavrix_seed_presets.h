#pragma once

#include <functional>
#include <memory>

namespace tavrix {

class PreferenceStore;
class TavrixEngineBridge;

// Keeps the built-in reference presets in MY PRESETS: the once-per-installation retirement, then
// the four seed lists, one step after another; `done` runs at the end (or after a failed step).
void tavrixRunSeedPresetChain(std::shared_ptr<TavrixEngineBridge> bridge, std::function<void()> done = {});

// The same over a given preference store (null: the shared one).
void tavrixRunSeedPresetChain(std::shared_ptr<PreferenceStore> preferences, std::function<void()> done);

}  // namespace tavrix
