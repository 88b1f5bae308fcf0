#include "features/tone_library/infrastructure/tone_library_kept.h"

#include "core/state/provider_container.h"
#include "features/tone_library/infrastructure/tone_intelligence.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

namespace tavrix {

const Provider<ToneLibraryKeeper> toneLibraryKeeperProvider(
    "toneLibraryKeeperProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
        // Read, not watched: a second keeper would open the folder a second time, and the lock
        // refuses that inside one process.
        return std::make_shared<ToneLibraryKeeper>(
            [](ToneReply<std::shared_ptr<ToneLibrary>> done, ToneLibrary::Progress onProgress) {
                ToneLibrary::open(ToneLibraryLocation::defaultRoot(), toneLibraryCollaborators(), std::move(done),
                                  std::move(onProgress));
            },
            ref.read(toneLibraryIrSourceProvider));
    });

}  // namespace tavrix
