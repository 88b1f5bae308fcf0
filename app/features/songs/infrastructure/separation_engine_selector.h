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

    // The app's chain: a new TavrixGuitarReductionEngine, `bridge` (the one its container holds, so
    // that at most one separation program runs) and a new NullSeparationEngine.
    static SeparationEngineSelector defaultChain(std::shared_ptr<SpleeterBridgeSeparationEngine> bridge);

    // The first engine, in chain order, that says it is available; a StateError
    // "Nenhum SourceSeparationEngine disponivel." when none does. Availability is all it looks
    // at: a later failure of the engine never falls through to the next one.
    void select(SongReply<std::shared_ptr<SourceSeparationEngine>> reply) const;

    const std::vector<std::shared_ptr<SourceSeparationEngine>>& chain() const { return chain_; }

private:
    std::vector<std::shared_ptr<SourceSeparationEngine>> chain_;
};

}  // namespace tavrix
