#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/temp_dir.h"
#include "tavrix_engine/tavrix_engine.h"

namespace {

namespace gen = tavrix::test;

// The shared library fills the model core's registries when it is loaded: a model core LSTM file
// and a model core WaveNet file play with nothing but the C interface.
TEST(NamSharedLibrary, CoreLstmUserFileLoadsThroughTheLibrarysOwnRegistration) {
    gen::TempDir dir;
    gen::writeModelFile(dir / "core.nam", gen::makeNamLstm(1, 8, 5, 0.5f, "0.5.5"));
    gen::writeModelFile(dir / "wavenet.nam", gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 1, "0.5.5"));

    const std::string path = std::string(TAVRIX_OUTPUT_DIR) + "/libtavrix_engine.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto create = reinterpret_cast<TavrixEngineHandle* (*)()>(dlsym(lib, "tavrix_engine_create"));
    auto destroy = reinterpret_cast<void (*)(TavrixEngineHandle*)>(dlsym(lib, "tavrix_engine_destroy"));
    auto prepare = reinterpret_cast<void (*)(TavrixEngineHandle*, double, int, int)>(dlsym(lib, "tavrix_engine_prepare"));
    auto select = reinterpret_cast<void (*)(TavrixEngineHandle*, const char*, bool)>(
        dlsym(lib, "tavrix_engine_select_nam_file"));
    auto reload = reinterpret_cast<bool (*)(TavrixEngineHandle*)>(dlsym(lib, "tavrix_engine_reload_nam_model_if_pending"));
    auto failed = reinterpret_cast<bool (*)(TavrixEngineHandle*)>(dlsym(lib, "tavrix_engine_nam_user_model_failed"));
    ASSERT_TRUE(create && destroy && prepare && select && reload && failed);

    TavrixEngineHandle* h = create();
    prepare(h, 48000.0, 128, 2);
    const std::string core = (dir / "core.nam").string();
    select(h, core.c_str(), true);
    EXPECT_TRUE(reload(h));
    EXPECT_FALSE(failed(h));

    const std::string wavenet = (dir / "wavenet.nam").string();
    select(h, wavenet.c_str(), true);
    EXPECT_TRUE(reload(h)) << "the library registered the model core's WaveNet parser too";
    EXPECT_FALSE(failed(h));
    destroy(h);
    dlclose(lib);
}

}  // namespace
