#include "core/library_init.h"

#include <mutex>

namespace tavrix {

void initialiseEngineLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Registries are added here as their subsystems land.
    });
}

}  // namespace tavrix
