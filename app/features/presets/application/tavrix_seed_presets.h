#pragma once

#include <functional>
#include <memory>

namespace tavrix {

class PreferenceStore;
class TavrixPresetVault;

// Keeps the built-in reference presets in the MY PRESETS of `preferences`: the once-per-
// installation retirement, then the four seed lists, one step after another, mirrored into
// `vault`; `done` runs at the end (or after a failed step). Returns at once: the list is read
// behind the vault's jobs, so the start-up restore is in it.
void tavrixRunSeedPresetChain(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<TavrixPresetVault> vault,
                              std::function<void()> done = {});

}  // namespace tavrix
