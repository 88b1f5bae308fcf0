#pragma once

#include "core/startup/startup_sequence.h"

namespace tavrix {

class ProviderContainer;

inline constexpr int kPreferenceLoadLimitMs = 5000;
inline constexpr int kPresetVaultRestoreLimitMs = 5000;
inline constexpr int kLegacyMergeLimitMs = 20000;
inline constexpr int kPackRecoveryLimitMs = 20000;

// The app's data steps before the root view, in order: the preference store is read (at most
// 5 s), the preset mirror restored into it (at most 5 s, up to the preference store holding the
// merge; skipped, and logged, when the read has not finished by then), an older installation's tone library merged (at most 20 s), a pack
// import cut short settled (at most 20 s) in `container`'s pack folder. No step can fail the
// start; counts are ignored. The steps reach `container`'s services (its preference store, its
// preset vault, its pack folder).
void addAppStartupSteps(StartupSequence& sequence, ProviderContainer& container);

}  // namespace tavrix
