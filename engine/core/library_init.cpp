/*
 * Registers the model core once per process; callers that arrive together wait until the first has
 * finished.
 */
#include "core/library_init.h"

#include <mutex>

#include "neural/nam/registration.h"

namespace tavrix {

void initialiseEngineLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        nam::registerModelCore();
    });
}

}  // namespace tavrix
