// Showing a library file or folder in the desktop's file manager, through recording ports.
#include "features/tone_library/presentation/tone_file_reveal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace tavrix {
namespace {

using ::testing::IsEmpty;

// Runs toneRevealPath over a table of paths and records which port it used: the first is asked to
// show a file by its URL, the second to open a folder by its plain path. The ports capture this
// recorder by pointer, so it has to outlive the call they are handed to. Each case gets a recorder
// of its own, so the recorded lists belong to one path.
struct RevealRecorder {
    bool fileManagerAnswers = true;
    QStringList shown;
    QStringList opened;
    ToneRevealPorts ports() {
        return ToneRevealPorts{[this](const QString& url) {
                                   shown << url;
                                   return fileManagerAnswers;
                               },
                               [this](const QString& folder) {
                                   opened << folder;
                                   return true;
                               }};
    }
};

TEST(ToneFileReveal, FoldersOpenFilesAreShownAndPathsTravelOnlyAsUrls) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/originais");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A name a shell or a URL would read as more than a name.
    const QString file = folder + QStringLiteral("/a b;rm -rf ~ #1?.wav");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    // "shown" means the file manager was asked, not that it succeeded: when it answers false, the
    // URL is still recorded once and the parent folder is opened as well. A missing file leads to
    // its folder only, and when that folder is missing too, neither port is called.
    const struct {
        const char* name;
        QString path;
        bool fileManagerAnswers;
        bool shown;
        QStringList opened;
    } cases[] = {
        {"folder", folder, true, false, {folder}},
        {"file", file, true, true, {}},
        {"file without a file manager", file, false, true, {folder}},
        {"missing copy", folder + QStringLiteral("/sumiu.wav"), true, false, {folder}},
        {"missing folder", dir.path() + QStringLiteral("/nada/sumiu.wav"), true, false, {}},
        {"empty", QString(), true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RevealRecorder recorder;
        recorder.fileManagerAnswers = c.fileManagerAnswers;
        toneRevealPath(c.path, recorder.ports());
        if (c.shown) {
            ASSERT_EQ(recorder.shown.size(), 1);
            const QString url = recorder.shown.front();
            // One whole file:// URL: the name's blanks, "#" and "?" cannot end or split it.
            EXPECT_TRUE(url.startsWith(QStringLiteral("file:///"))) << url.toStdString();
            EXPECT_FALSE(url.contains(QLatin1Char(' ')) || url.contains(QLatin1Char('#')) || url.contains(QLatin1Char('?')));
            // Strict parsing refuses badly encoded characters, so getting the same local path back
            // shows that the special characters were percent-encoded, not dropped.
            EXPECT_EQ(QUrl(url, QUrl::StrictMode).toLocalFile(), file);
        } else {
            EXPECT_THAT(recorder.shown, IsEmpty());
        }
        EXPECT_EQ(recorder.opened, c.opened);
    }
}

}  // namespace
}  // namespace tavrix
