/*
 * Walks a list of engines, asking each in turn whether it is available, and replies with the first
 * that says yes. The walk is a chain of callbacks: the next engine is asked only after the one
 * before has answered no.
 */
#include "features/songs/infrastructure/separation_engine_selector.h"

#include "features/songs/infrastructure/null_separation_engine.h"
#include "features/songs/infrastructure/spleeter_bridge_separation_engine.h"
#include "features/songs/infrastructure/tavrix_guitar_reduction_engine.h"
#include "shared/errors.h"

#include <functional>

namespace tavrix {
namespace {

using EngineList = std::vector<std::shared_ptr<SourceSeparationEngine>>;

// Each step holds the list and the engine it asked by shared_ptr, so both outlive a late answer.
// With three engines that all refuse, the index goes 0, 1, 2 and then 3, which equals the size and
// yields the failure. Entries must not be null.
void selectFrom(std::shared_ptr<const EngineList> chain, size_t index,
                SongReply<std::shared_ptr<SourceSeparationEngine>> reply) {
    if (index >= chain->size()) {
        reply(SongResult<std::shared_ptr<SourceSeparationEngine>>::failure(
            std::make_exception_ptr(StateError("Nenhum SourceSeparationEngine disponivel."))));
        return;
    }
    const auto engine = (*chain)[index];
    engine->isAvailable([chain, index, engine, reply](bool available) {
        if (available) {
            reply(SongResult<std::shared_ptr<SourceSeparationEngine>>::success(engine));
            return;
        }
        selectFrom(chain, index + 1, reply);
    });
}

}  // namespace

SeparationEngineSelector::SeparationEngineSelector(std::vector<std::shared_ptr<SourceSeparationEngine>> chain)
    : chain_(std::move(chain)) {}

SeparationEngineSelector SeparationEngineSelector::defaultChain(std::shared_ptr<SpleeterBridgeSeparationEngine> bridge) {
    // Order is priority. The null engine accepts every request, so it must stay last: an engine
    // placed after it would never be asked.
    return SeparationEngineSelector(
        {std::make_shared<TavrixGuitarReductionEngine>(), std::move(bridge), std::make_shared<NullSeparationEngine>()});
}

void SeparationEngineSelector::select(SongReply<std::shared_ptr<SourceSeparationEngine>> reply) const {
    selectFrom(std::make_shared<const EngineList>(chain_), 0, std::move(reply));
}

}  // namespace tavrix
