/*
 * Runs the generator program into a temporary directory and compares each file it writes, byte for
 * byte, with the file of the same name under assets/nam.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "engine/neural/support/temp_dir.h"

extern char** environ;

// The committed built-in model files are exactly what the generator writes today.
namespace {

// A file that cannot be opened reads as an empty string, so a missing committed file shows up as a
// difference.
std::string readBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(BuiltinModelGenerator, ReproducesTheCommittedFiles) {
    const std::filesystem::path tool = std::filesystem::path(TAVRIX_OUTPUT_DIR) / "tavrix_nam_model_generator";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "generator not built";
    tavrix::test::TempDir dir;
    // argv needs writable characters that outlive the spawn call, hence the named strings.
    std::string toolArg = tool.string(), dirArg = dir.path().string();
    char* argv[] = {toolArg.data(), dirArg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null; its error output still shows.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, toolArg.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::filesystem::path committed = std::filesystem::path(TAVRIX_SOURCE_DIR) / "assets" / "nam";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        const auto name = entry.path().filename();
        EXPECT_EQ(readBytes(entry.path()), readBytes(committed / name)) << name;
    }
    // Guards against an empty directory, where the loop would compare nothing and pass.
    EXPECT_EQ(files, 7);
}

}  // namespace
