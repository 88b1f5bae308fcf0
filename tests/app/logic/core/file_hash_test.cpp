// The stored digests of files (library ids and converted copies, pack resources, the song cache)
// come from one streamed hash: these pins say that none of them changed.
#include "core/files/not_regular_file.h"
#include "core/hash/tavrix_file_hash.h"
#include "features/songs/infrastructure/song_file_hash.h"
#include "features/tone_library/domain/tone_library_errors.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace tavrix {
namespace {

QByteArray fileHashPattern(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

bool fileHashWrite(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

TEST(FileHash, EveryPlaceGivesThePinnedDigest) {
    const struct {
        const char* name;
        QByteArray bytes;
        const char* digest;
    } cases[] = {
        {"empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"short", QByteArray("RIFF tone"), "4aaaa930ef8b70e8dbb18852a5035848dad396ecce21431f5f4cace66c645d0c"},
        {"one byte past a mebibyte", fileHashPattern((1 << 20) + 1),
         "5769f52bc3eef28afa39c6fc68cadb7d0bd69812ae3a3d71452f519ec3c7aa56"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        ASSERT_TRUE(fileHashWrite(path, c.bytes));
        EXPECT_EQ(tavrixHashFile(path).hex, std::string(c.digest));
        EXPECT_EQ(computeFileHash(path), QString::fromLatin1(c.digest));
        EXPECT_EQ(ToneLibraryStore::hashFile(path), c.digest);
        const QString copy = path + QStringLiteral(".copia");
        EXPECT_EQ(ToneLibraryStore::copyAndHash(path, copy), c.digest);
        QFile copied(copy);
        ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
        EXPECT_EQ(copied.readAll(), c.bytes);
    }
}

// A folder where a library file should be: refused by the regular-file gate in its words,
// before any read, wherever the hash is asked for.
TEST(FileHash, NotARegularFileIsRefusedAtTheGate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("pasta"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const TavrixFileHash hashed = tavrixHashFile(folder);
    EXPECT_FALSE(hashed.hex);
    EXPECT_FALSE(hashed.opened);
    EXPECT_EQ(hashed.why, QString::fromUtf8(kTavrixNotARegularFile));
    try {
        ToneLibraryStore::hashFile(folder);
        ADD_FAILURE() << "hashed a folder";
    } catch (const ToneFileSystemException& e) {
        EXPECT_EQ(e.reason(), kTavrixNotARegularFile);
    }
    EXPECT_THROW(computeFileHash(folder), std::runtime_error);
    EXPECT_EQ(tavrixHashFile(dir.filePath(QStringLiteral("falta"))).hex, std::nullopt);
}

}  // namespace
}  // namespace tavrix
