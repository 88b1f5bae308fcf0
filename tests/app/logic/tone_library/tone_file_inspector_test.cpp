/*
 * Writes small files into a temporary folder, passes them to ToneFileInspector::inspectFile and
 * checks the ToneAnalysis that comes back. The analysis first settles what kind of file it is,
 * from the content and then the extension, and adds findings, a hash and a list of checks still
 * pending. Paths that cannot be read and files over the size limit end early with one finding and
 * no hash. The last test holds the background variant to the same result as the direct call.
 */
#include "features/tone_library/infrastructure/tone_file_inspector.h"

#include "wav_ir_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include <unistd.h>

namespace tavrix {
namespace {

const char* const kInspectorModel =
    "{\"version\":\"0.5.4\",\"architecture\":\"LSTM\",\"config\":{\"num_layers\":1,\"hidden_size\":1},"
    "\"sample_rate\":48000,\"metadata\":{\"loudness\":-10,\"gear_type\":\"amp\"},\"weights\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}";

class ToneFileInspectorTest : public ::testing::Test {
protected:
    // The QFile is closed when it goes out of scope, so the bytes are on disk before the caller
    // inspects the path. An empty string makes a file of zero bytes.
    QString write(const QString& name, const std::string& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }
    static std::vector<std::string> codes(const ToneAnalysis& a) {
        std::vector<std::string> out;
        for (const ToneFinding& f : a.findings) out.push_back(f.code);
        return out;
    }
    QTemporaryDir dir;
};

TEST_F(ToneFileInspectorTest, KindByContentBeforeExtension) {
    // On its own this WAV gives no findings, as the "noext" case shows, so a code reported for it
    // under another name comes from that name.
    const std::string wav = wav_ir_test::wav(wav_ir_test::response(1024), 1, 1, 48000, 16);
    struct Case {
        QString name;
        std::string bytes;
        ToneFileKind kind;
        std::vector<std::string> codes;
        // Expected text of the first finding; empty means the text is not compared.
        std::string first;
    };
    // Recognised content wins over the name, and a mismatch is reported first, but just for .wav
    // and .nam names: a model called x.txt gets no mismatch. A byte order mark and white space
    // before the opening brace do not hide a model. When the content says nothing, the extension
    // decides, so an empty .wav is a too-short impulse response while an empty .xyz stays unknown.
    const std::vector<Case> cases{
        {"x.wav", kInspectorModel, ToneFileKind::nam, {"extension_mismatch", "nam_needs_ir"},
         "O nome termina em .wav, mas o conteúdo é de um modelo NAM. Foi analisado pelo conteúdo."},
        {"x.NAM", wav, ToneFileKind::impulseResponse, {"extension_mismatch"},
         "O nome termina em .NAM, mas o conteúdo é de um WAV de IR. Foi analisado pelo conteúdo."},
        {"x.txt", kInspectorModel, ToneFileKind::nam, {"nam_needs_ir"}, ""},
        {"bom.nam", std::string("\xEF\xBB\xBF\r\n\n  \t") + kInspectorModel, ToneFileKind::nam, {"nam_needs_ir"}, ""},
        {"empty.wav", "", ToneFileKind::impulseResponse, {"wav_too_short"}, ""},
        {"empty.xyz", "", ToneFileKind::unknown, {"unknown_type"},
         "Tipo de arquivo não reconhecido. A biblioteca aceita modelos .nam e IR .wav."},
        {"noext", wav, ToneFileKind::impulseResponse, {}, ""},
        {"text.nam", "hello", ToneFileKind::nam, {"nam_invalid_json"}, ""},
    };
    for (const Case& c : cases) {
        const ToneAnalysis a = ToneFileInspector::inspectFile(write(c.name, c.bytes));
        EXPECT_EQ(a.kind, c.kind) << c.name.toStdString();
        EXPECT_EQ(codes(a), c.codes) << c.name.toStdString();
        if (!c.first.empty()) {
            EXPECT_EQ(a.findings[0].message, c.first);
        }
        // Holds for the broken and unknown files in the table too: structure means the content was
        // examined, not that it was accepted.
        EXPECT_EQ(a.verification, ToneVerificationLevel::structure);
        EXPECT_EQ(a.engineProfileId, "motor-2026-10-19+conversao-e6");
        EXPECT_EQ(a.sizeBytes, static_cast<std::int64_t>(c.bytes.size()));
        ASSERT_TRUE(a.sha256.has_value());
        // SHA-256 gives 32 bytes, written as two hex digits each: 64 characters.
        EXPECT_EQ(a.sha256->size(), 64u);
        EXPECT_EQ(a.fileName, c.name.toStdString());
        EXPECT_FALSE(a.probe.has_value());
    }
    const ToneAnalysis model = ToneFileInspector::inspectFile(write("m.nam", kInspectorModel));
    // What stays pending depends on the kind: a model still needs the engine test and a listening
    // check, an impulse response just the listening check, and an unknown file nothing.
    EXPECT_EQ(model.pendingChecks, (std::vector<std::string>{ToneFileInspector::kEngineTestPending,
                                                             ToneFileInspector::kEarPending}));
    EXPECT_TRUE(model.nam.has_value() && model.contentFingerprint.has_value());
    const ToneAnalysis ir = ToneFileInspector::inspectFile(write("i.wav", wav));
    EXPECT_EQ(ir.pendingChecks, std::vector<std::string>{ToneFileInspector::kEarPending});
    EXPECT_TRUE(ir.ir.has_value() && ir.contentFingerprint.has_value());
    EXPECT_EQ(ToneFileInspector::inspectFile(write("u.bin", "xx")).pendingChecks, std::vector<std::string>{});
}

TEST_F(ToneFileInspectorTest, WhatIsNotAReadableFile) {
    const ToneAnalysis missing = ToneFileInspector::inspectFile(dir.filePath("gone.nam"));
    EXPECT_EQ(codes(missing), std::vector<std::string>{"file_not_found"});
    EXPECT_EQ(missing.verification, ToneVerificationLevel::none);
    EXPECT_EQ(missing.compatibility(), ToneCompatibility::notVerified);
    // With no content to look at, the kind still comes from the extension.
    EXPECT_EQ(missing.kind, ToneFileKind::nam);
    EXPECT_EQ(missing.sizeBytes, 0);
    EXPECT_FALSE(missing.sha256.has_value());
    EXPECT_EQ(missing.findings[0].severity, ToneFindingSeverity::unverifiable);

    ASSERT_TRUE(QDir(dir.path()).mkdir("pasta.wav"));
    const ToneAnalysis folder = ToneFileInspector::inspectFile(dir.filePath("pasta.wav"));
    EXPECT_EQ(codes(folder), std::vector<std::string>{"not_a_file"});
    EXPECT_EQ(folder.findings[0].message, "Isto é uma pasta, não um arquivo.");

    // A path through a plain file: nothing there.
    const QString plain = write("plain.nam", kInspectorModel);
    // The system reports this case differently from a missing name, since a parent of the path is
    // not a folder, yet the finding must be the same.
    EXPECT_EQ(codes(ToneFileInspector::inspectFile(plain + "/inner.nam")), std::vector<std::string>{"file_not_found"});
}

TEST_F(ToneFileInspectorTest, UnreadableFileIsAccessDenied) {
    const QString locked = write("locked.nam", kInspectorModel);
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root: a file without read permission is still readable";
    }
    const ToneAnalysis denied = ToneFileInspector::inspectFile(locked);
    EXPECT_EQ(codes(denied), std::vector<std::string>{"file_access_denied"});
    EXPECT_EQ(denied.findings[0].message,
              "O Windows não deixou ler este arquivo (sem permissão ou aberto em outro programa).");
}

TEST_F(ToneFileInspectorTest, SixtyFourMebibytesIsTheCeiling) {
    const QString path = dir.filePath("big.wav");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Growing the file by resize fills it with zeros, so no large buffer is needed. The
        // enclosing block closes the file before it is inspected.
        ASSERT_TRUE(file.resize(ToneFileInspector::kMaxFileBytes));
    }
    const ToneAnalysis exact = ToneFileInspector::inspectFile(path);
    EXPECT_EQ(exact.sizeBytes, ToneFileInspector::kMaxFileBytes);
    EXPECT_TRUE(exact.sha256.has_value());
    // The limit itself is allowed: a file of exactly this size is hashed and fails on its content,
    // which shows that it got past the size check.
    EXPECT_EQ(codes(exact), std::vector<std::string>{"not_wav"});
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(ToneFileInspector::kMaxFileBytes + 1));
    }
    const ToneAnalysis over = ToneFileInspector::inspectFile(path);
    EXPECT_EQ(codes(over), std::vector<std::string>{"file_too_big"});
    EXPECT_EQ(over.findings[0].message, "Arquivo grande demais (64 MB) para ser um NAM ou IR.");
    EXPECT_EQ(over.sizeBytes, ToneFileInspector::kMaxFileBytes + 1);
    // One byte more and the file is refused without a hash, though its size is still reported. The
    // zeros name no type, so the kind comes from .wav.
    EXPECT_FALSE(over.sha256.has_value());
    EXPECT_EQ(over.compatibility(), ToneCompatibility::incompatible);
    EXPECT_EQ(over.kind, ToneFileKind::impulseResponse);
}

TEST_F(ToneFileInspectorTest, BackgroundInspectionAnswersTheSame) {
    const QString path = write("m.nam", kInspectorModel);
    QFuture<ToneAnalysis> future = ToneFileInspector::inspectInBackground(path);
    future.waitForFinished();
    // Compares the two analyses as whole values, so a field filled in by just one of the two
    // routes would show up here.
    EXPECT_EQ(future.result(), ToneFileInspector::inspectFile(path));
}

}  // namespace
}  // namespace tavrix
