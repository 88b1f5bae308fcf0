/*
 * Calls `done` before returning, without using the bridge it receives.
 */
#include "features/live_deck/application/tavrix_seed_presets.h"

namespace tavrix {

void tavrixRunSeedPresetChain(std::shared_ptr<TavrixEngineBridge>, std::function<void()> done) {
    if (done) done();
}

}  // namespace tavrix
