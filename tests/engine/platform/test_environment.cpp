// The diagnostic log of every test process goes to a temporary folder, never the user's.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#if defined(_WIN32)
#include <cstdlib>
#endif

namespace {
const bool kStateHomeSet = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("tavrix_test_state_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
#if defined(_WIN32)
    ::_putenv_s("XDG_STATE_HOME", dir.string().c_str());
#else
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
#endif
    static std::string path = dir.string();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    });
    return true;
}();
}  // namespace
