#pragma once

#include "features/songs/infrastructure/source_separation_engine.h"

#include <memory>
#include <vector>

namespace tavrix {

class SpleeterBridgeSeparationEngine;

// The ordered chain of separation engines; the first available one does the work.
class SeparationEngineSelector {
public:
    explicit SeparationEngineSelector(std::vector<std::shared_ptr<SourceSeparationEngine>> chain);

    // The app's chain: a new TavrixGuitarReductionEngine, the shared bridge and a new
    // NullSeparationEngine.
    static SeparationEngineSelector defaultChain();

    // The first engine, in chain order, that says it is available; a StateError
    // "Nenhum SourceSeparationEngine disponivel." when none does. Availability is all it looks
    // at: a later failure of the engine never falls through to the next one.
    void select(SongReply<std::shared_ptr<SourceSeparationEngine>> reply) const;

    const std::vector<std::shared_ptr<SourceSeparationEngine>>& chain() const { return chain_; }

    // `_sharedSpleeterEngine`: one bridge for the whole process, made on first use, so at most one
    // separation program runs. [UI thread]
    static std::shared_ptr<SpleeterBridgeSeparationEngine> sharedSpleeterEngine();
    // At app exit: stops the shared bridge's program, when one was ever made. [UI thread]
    static void shutdownSharedSpleeterEngine();

private:
    std::vector<std::shared_ptr<SourceSeparationEngine>> chain_;
};

}  // namespace tavrix
