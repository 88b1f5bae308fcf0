/*
 * Reports 0 restored before `restore` returns; an empty callback is skipped.
 */
#include "features/live_deck/infrastructure/tavrix_preset_vault.h"

namespace tavrix {

void TavrixPresetVault::restore(std::function<void(int restored)> done) {
    if (done) done(0);
}

}  // namespace tavrix
