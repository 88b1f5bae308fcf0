// The shared library is the C interface over tavrix_engine_impl, linked whole.
// Process-wide registries are filled here, at load, by an explicit call rather than by static
// initialisers inside the static library (the linker would drop those).
#include "core/library_init.h"

namespace {
struct LibraryInit {
    LibraryInit() { tavrix::initialiseEngineLibrary(); }
};
const LibraryInit libraryInit;
}  // namespace
