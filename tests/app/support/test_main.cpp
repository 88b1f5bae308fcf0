// Test entry: a Qt application object (widgets only in the UI program), the offscreen platform,
// and a private home and temporary folder per process so parallel tests never share files and
// never touch the user's real folders.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QDir>

#if TAVRIX_TEST_GUI_APP
#include "design_system/tavrix_accessible_actions.h"

#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <clocale>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    char pattern[] = "/tmp/tavrix_app_test_XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root == nullptr) return 1;
    const std::string home = std::string(root) + "/home";
    const std::string temporary = std::string(root) + "/tmp";
    ::mkdir(home.c_str(), 0700);
    ::mkdir(temporary.c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMPDIR", temporary.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root, 1);
    ::unsetenv("TAVRIX_ENGINE_DLL_PATH");

#if TAVRIX_TEST_GUI_APP
    QApplication app(argc, argv);
    // As the app does, before any widget is made.
    tavrix::installTavrixAccessibleActions();
#else
    QCoreApplication app(argc, argv);
#endif
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setOrganizationName(QStringLiteral("TAVRIX"));
    QCoreApplication::setApplicationName(QStringLiteral("TAVRIX Fretdeck Tests"));
    QStandardPaths::setTestModeEnabled(true);

    const int result = RUN_ALL_TESTS();
    QDir(QString::fromUtf8(root)).removeRecursively();
    return result;
}
