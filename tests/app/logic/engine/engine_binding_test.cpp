/*
 * Checks how the engine library is found, opened and bound. The path comes from an environment
 * variable or the executable's folder, and exports are looked up by name when they are needed. A
 * missing library or export therefore surfaces as a binding error from the call that wanted it,
 * carrying the loader's text. The variable belongs to the whole process, so tests that set it do
 * so through a scoped object.
 */
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_library.h"
#include "support/recording_engine_control.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

namespace tavrix {
namespace {

// Sets a variable for the length of a scope. The destructor removes it and doesn't bring back an
// earlier value. Only the name's pointer is kept, so the name must outlive the object, as a
// literal does.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~ScopedEnvironment() { ::unsetenv(name_); }

private:
    const char* name_;
};

TEST(EngineLibraryPath, EnvironmentWhenSetAndNotEmptyElseBesideTheExecutable) {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/libtavrix_engine.so");
    EXPECT_EQ(TavrixEngineLibrary::defaultPath(), beside);
    {
        // Set but empty counts as not set. The inner block removes the variable before the next
        // case sets it again.
        ScopedEnvironment empty("TAVRIX_ENGINE_DLL_PATH", "");
        EXPECT_EQ(TavrixEngineLibrary::defaultPath(), beside);
    }
    ScopedEnvironment set("TAVRIX_ENGINE_DLL_PATH", "/opt/engine/libx.so");
    EXPECT_EQ(TavrixEngineLibrary::defaultPath(), QStringLiteral("/opt/engine/libx.so"));
}

// The real engine library opens both ways; exports it does not have yet fail with the loader's
// own message naming them, and never crash.
void checkRealLibrary(TavrixEngineLibrary& library) {
    EXPECT_NO_THROW(library.probe("tavrix_engine_create"));
    EXPECT_TRUE(library.isOpen());
    try {
        library.symbol("tavrix_engine_no_such_export");
        ADD_FAILURE() << "expected a binding error";
    } catch (const EngineBindingError& e) {
        EXPECT_NE(std::string(e.what()).find("tavrix_engine_no_such_export"), std::string::npos) << e.what();
    }
    // A bridge is only made when both its creating and destroying exports exist, so an engine
    // without them still passes the checks above.
    if (library.probe("tavrix_engine_create") && library.probe("tavrix_engine_destroy")) {
        auto bridge = TavrixEngineBridge::create(library);
        EXPECT_FALSE(bridge->isPrepared());
        bridge->dispose();
    }
}

TEST(EngineLibraryReal, LoadsFromTheEnvironmentVariable) {
    ScopedEnvironment set("TAVRIX_ENGINE_DLL_PATH", TAVRIX_REAL_ENGINE_PATH);
    TavrixEngineLibrary library;
    checkRealLibrary(library);
    EXPECT_EQ(library.path(), QStringLiteral(TAVRIX_REAL_ENGINE_PATH));
}

TEST(EngineLibraryReal, LoadsFromBesideTheExecutable) {
    TavrixEngineLibrary library;
    checkRealLibrary(library);
    EXPECT_EQ(library.path(), QCoreApplication::applicationDirPath() + QStringLiteral("/libtavrix_engine.so"));
}

TEST(EngineLibraryMissing, AMissingLibraryFailsTheWrapperWithTheLoadersMessage) {
    TavrixEngineLibrary library(QStringLiteral("/nonexistent/folder/libtavrix_engine.so"));
    // The second attempt shows that a failed load is reported again in full, and doesn't leave the
    // library looking open.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            TavrixEngineBridge::create(library);
            ADD_FAILURE() << "expected a binding error";
        } catch (const EngineBindingError& e) {
            EXPECT_NE(std::string(e.what()).find("/nonexistent/folder/libtavrix_engine.so"), std::string::npos);
        }
    }
    EXPECT_THROW(TavrixEngineBridge::diagnosticLogPath(library), EngineBindingError);
    EXPECT_FALSE(library.isOpen());
}

TEST(EngineLibraryMissing, AMissingRequiredExportFailsOnlyItsOwnWrapper) {
    testing::RecordingEngine recorder(TAVRIX_RECORDING_ENGINE_MINIMAL_PATH);
    recorder.reset();
    TavrixEngineLibrary library(QStringLiteral(TAVRIX_RECORDING_ENGINE_MINIMAL_PATH));
    // Creating the bridge succeeds although an export is missing, because each wrapper binds its
    // own on first use.
    auto bridge = TavrixEngineBridge::create(library);
    try {
        bridge->stageClickBeatInBar();
        ADD_FAILURE() << "expected a binding error";
    } catch (const EngineBindingError& e) {
        EXPECT_NE(std::string(e.what()).find("tavrix_engine_stage_click_beat_in_bar"), std::string::npos);
    }
    // The count is 2 to the 40th, 1099511627776, so a result cut to 32 bits would read as 0.
    EXPECT_EQ(bridge->stageClickBeatCount(), qint64{1} << 40);
    EXPECT_TRUE(bridge->startAudio());
    bridge->dispose();
}

}  // namespace
}  // namespace tavrix
