/*
 * Has the engine write its two recordings into fresh temporary files, then moves them onto the
 * names asked for. The engine sees only the temporary paths, and the targets are not touched until
 * it reports success. Temporaries still there are removed on failure and when the engine call
 * throws.
 */
#include "engine/debug_capture_writer.h"

#include "core/files/atomic_file.h"
#include "engine/tavrix_engine_bridge.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <optional>

namespace tavrix {

namespace {

// A new, empty, owner-only file beside `target`, kept after this returns.
std::optional<QString> exclusiveTemporaryBeside(const QString& target) {
    const QFileInfo info(target);
    // For a target /tmp/dry.wav the pattern is /tmp/.dry.wav.XXXXXX, the X's filled in at random;
    // staying in the target's folder keeps the later rename within one file system.
    QTemporaryFile file(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open()) return std::nullopt;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString path = file.fileName();
    // Closed but kept on disk, since the engine opens it by name.
    file.close();
    return path;
}

}  // namespace

bool writeDebugCaptureSafely(TavrixEngineBridge& bridge, const QString& dryPath, const QString& wetPath) {
    const auto dryTemporary = exclusiveTemporaryBeside(dryPath);
    const auto wetTemporary = exclusiveTemporaryBeside(wetPath);
    auto removeTemporaries = [&] {
        if (dryTemporary) QFile::remove(*dryTemporary);
        if (wetTemporary) QFile::remove(*wetTemporary);
    };
    if (!dryTemporary || !wetTemporary) {
        removeTemporaries();
        return false;
    }
    bool ok = false;
    try {
        ok = bridge.writeDryWetCapture(*dryTemporary, *wetTemporary);
    } catch (...) {
        removeTemporaries();
        throw;
    }
    if (ok) ok = replaceFile(*dryTemporary, dryPath) && replaceFile(*wetTemporary, wetPath);
    removeTemporaries();  // nothing left when both were renamed
    return ok;
}

}  // namespace tavrix
