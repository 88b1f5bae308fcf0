/*
 * Sorts a path into a folder, a missing entry or an existing file, and hands it to the matching
 * port. An existing file tries the file manager first and falls back to opening its folder when
 * that port is unset or answers false; an empty path does nothing.
 */
#include "features/tone_library/presentation/tone_file_reveal.h"

#include "core/platform/shell_open.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace tavrix {

namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");

// Answers true once the message is queued, not once a window appears. The service must already be
// running: isServiceRegistered does not count one the bus could start, so that case answers false
// and leads to the folder.
bool showItemOverDBus(const QString& fileUrl) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const auto registered = bus.interface()->isServiceRegistered(kFileManagerService);
    if (!registered.isValid() || !registered.value()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       kFileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{fileUrl} << QString();
    // The file manager opens its window in its own time; the page does not wait for it.
    return bus.send(call);
}

}  // namespace

void toneRevealPath(const QString& path, const ToneRevealPorts& ports) {
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    if (info.isDir()) {
        if (ports.openFolder) ports.openFolder(info.absoluteFilePath());
        return;
    }
    if (!info.exists()) {
        // A copy that went missing: its folder, when that is still there.
        const QFileInfo folder(info.absolutePath());
        if (folder.isDir() && ports.openFolder) ports.openFolder(folder.absoluteFilePath());
        return;
    }
    // Full encoding turns spaces and non-ASCII characters into percent escapes: "a b.wav" ends as
    // "a%20b.wav".
    const QString url = QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded);
    if (ports.showItem && ports.showItem(url)) return;
    if (ports.openFolder) ports.openFolder(info.absolutePath());
}

ToneRevealPorts toneDesktopRevealPorts() { return ToneRevealPorts{&showItemOverDBus, &openFolderInShell}; }

}  // namespace tavrix
