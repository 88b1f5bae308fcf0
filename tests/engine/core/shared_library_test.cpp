/*
 * Loads the built engine library at run time, looks up its C functions by name and drives one
 * handle from creation to destruction, then checks that an internal C++ function cannot be found.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "tavrix_engine/tavrix_engine.h"

namespace {

// The app loads the library at run time and binds exports by name; internals stay hidden.
TEST(SharedLibrary, ExportsTheCInterfaceOnly) {
    const std::string path = std::string(TAVRIX_OUTPUT_DIR) + "/libtavrix_engine.so";
    // RTLD_NOW resolves undefined functions at load, so a missing one fails here and not at a
    // later call.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Create = TavrixEngineHandle* (*)();
    using Destroy = void (*)(TavrixEngineHandle*);
    using Enqueue = int (*)(TavrixEngineHandle*, int, int, float);
    auto create = reinterpret_cast<Create>(dlsym(lib, "tavrix_engine_create"));
    auto destroy = reinterpret_cast<Destroy>(dlsym(lib, "tavrix_engine_destroy"));
    auto enqueue = reinterpret_cast<Enqueue>(dlsym(lib, "tavrix_engine_enqueue_parameter"));
    ASSERT_TRUE(create && destroy && enqueue);
    TavrixEngineHandle* h = create();
    ASSERT_NE(h, nullptr);
    // Parameters are accepted before the engine is prepared.
    EXPECT_EQ(enqueue(h, 10, 0, 1.0f), 0);
    EXPECT_EQ(enqueue(nullptr, 10, 0, 1.0f), -1);
    destroy(h);
    EXPECT_EQ(dlsym(lib, "_ZN6tavrix18processEngineBlockER18TavrixEngineHandleRNS_15AudioBufferViewE"), nullptr);
    dlclose(lib);
}

}  // namespace
