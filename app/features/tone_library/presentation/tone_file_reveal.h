#pragma once

#include <QString>

#include <functional>

namespace tavrix {

// How a path is shown to the player in the desktop's file manager. The two ways out are ports so
// tests can record them: the file manager's own "show this item" call, which takes a file:// URL
// and answers whether a file manager took it, and opening a folder.
struct ToneRevealPorts {
    std::function<bool(const QString& fileUrl)> showItem;
    std::function<bool(const QString& folder)> openFolder;
};

// A folder opens as it is; a file is shown selected, or, where no file manager answers the call,
// its folder opens instead. Paths come from editable index and sidecar files: they travel only as
// URLs or as existing folders, never through a shell or as a program to start. [UI thread]
void toneRevealPath(const QString& path, const ToneRevealPorts& ports);

// The desktop's ports: org.freedesktop.FileManager1.ShowItems on the session bus, not awaited,
// and openFolderInShell.
ToneRevealPorts toneDesktopRevealPorts();

}  // namespace tavrix
