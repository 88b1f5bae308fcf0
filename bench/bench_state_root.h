#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tavrix::bench {

// The driver's log files go to a temporary folder, never the user's state folder.
inline const std::filesystem::path& stateRoot() {
    // Never destroyed, so the removal at exit still has it.
    static const auto* root = [] {
        auto* dir = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                              ("tavrix_bench_state_" + std::to_string(::getpid())));
        std::filesystem::create_directories(*dir);
        ::setenv("XDG_STATE_HOME", dir->c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(stateRoot(), ec);
        });
        return dir;
    }();
    return *root;
}

}  // namespace tavrix::bench
