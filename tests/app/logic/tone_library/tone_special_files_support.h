#pragma once

// Special files put where the tone library keeps its own (a FIFO no one writes, a folder, a link
// to /dev/zero), and a guard for the tests that meet them: a read that blocks or a copy that never
// ends must end the test rather than hold CI or fill the disk.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tavrix::tone_test {

enum class ToneSpecialKind { fifo, folder, zeroLink };

inline const char* toneSpecialName(ToneSpecialKind kind) {
    switch (kind) {
        case ToneSpecialKind::fifo: return "FIFO";
        case ToneSpecialKind::folder: return "folder";
        case ToneSpecialKind::zeroLink: return "link to /dev/zero";
    }
    return "?";
}

// Puts `kind` at `path` in place of what was there.
inline void plantToneSpecial(const QString& path, ToneSpecialKind kind) {
    QFile::remove(path);
    switch (kind) {
        case ToneSpecialKind::fifo:
#if !defined(_WIN32)
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
#endif
            break;
        case ToneSpecialKind::folder: {
            ASSERT_TRUE(QDir().mkpath(path));
            QFile inside(path + "/algo.txt");
            ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
            inside.write("algo");
            break;
        }
        case ToneSpecialKind::zeroLink: ASSERT_TRUE(QFile::link("/dev/zero", path)) << path.toStdString(); break;
    }
}

// The bytes of the regular files under `folder`, links not followed.
inline qint64 toneBytesUnder(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (info.isFile() && !info.isSymLink()) total += info.size();
    }
    return total;
}

// The limits a run over these files must keep: its files are a few kilobytes.
inline constexpr int kToneSpecialAnswerMs = 30000;
inline constexpr qint64 kToneSpecialMostBytes = 64 << 20;

// While it lives, watches the event loop's work over `folder`: when it has run past the bound, or
// the folder holds more than it ever should, the test program ends at once, with the folder
// removed (a worker blocked on a FIFO or copying /dev/zero cannot be stopped any other way).
class ToneRunawayWatch {
public:
    ToneRunawayWatch(QString folder, std::string what)
        : folder_(std::move(folder)), what_(std::move(what)), deadline_(kToneSpecialAnswerMs) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { check(); });
        timer_.start(50);
    }

private:
    void check() {
        const qint64 bytes = toneBytesUnder(folder_);
        if (bytes <= kToneSpecialMostBytes && !deadline_.hasExpired()) return;
        std::fprintf(stderr, "FAILED: %s: %s\n", what_.c_str(),
                     bytes > kToneSpecialMostBytes ? "wrote far past the files it copies"
                                                   : "no answer within 30 s");
        std::fflush(stderr);
        QDir(folder_).removeRecursively();
        std::_Exit(1);
    }

    QString folder_;
    std::string what_;
    QDeadlineTimer deadline_;
    QTimer timer_;
};

}  // namespace tavrix::tone_test
