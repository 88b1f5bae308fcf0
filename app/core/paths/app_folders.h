#pragma once

#include <QString>

namespace tavrix {

// The per-user folders the app writes to. Tests turn on QStandardPaths' test mode so these never
// point at the user's real folders.
class AppFolders {
public:
    // Application-support folder (created on demand).
    static QString appSupport();
    static QString documents();
    static QString temporary();
    // The preference store's file in the application-support folder.
    static QString preferencesFile();
    // Folder of the running executable.
    static QString executableFolder();
};

}  // namespace tavrix
