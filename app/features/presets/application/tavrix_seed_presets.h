#pragma once

#include <functional>
#include <memory>

namespace tavrix {

class PreferenceStore;

// Keeps the built-in reference presets in the MY PRESETS of `preferences`: the once-per-
// installation retirement, then the four seed lists, one step after another; `done` runs at the
// end (or after a failed step).
void tavrixRunSeedPresetChain(std::shared_ptr<PreferenceStore> preferences, std::function<void()> done = {});

}  // namespace tavrix
