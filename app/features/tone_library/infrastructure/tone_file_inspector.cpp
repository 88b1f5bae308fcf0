/*
 * Turns a path into a ToneAnalysis by checking it, reading the whole file into memory, hashing
 * those bytes, choosing a kind and passing them to the NAM or the WAV analyser. Failures to reach
 * or read the file leave through unreadable(), which builds a result with a single finding and no
 * digest; later problems are added as findings to a result already partly filled. The functions
 * write no shared state, so inspections can run side by side, and inspectInBackground runs the
 * same inspection on its own thread.
 */
#include "features/tone_library/infrastructure/tone_file_inspector.h"

#include "core/files/regular_file.h"
#include "features/tone_library/domain/nam_file_analysis.h"
#include "features/tone_library/domain/tone_digest.h"
#include "features/tone_library/domain/wav_ir_analysis.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {

namespace {

using Severity = ToneFindingSeverity;

std::string baseName(const QString& path) { return QFileInfo(path).fileName().toStdString(); }

// The extension as written, with its dot and its case; empty when there is none.
std::string extensionAsWritten(const QString& path) {
    // Cuts at the last dot, so "Amp.V2.WAV" gives ".WAV"; the lower-cased form used for choosing a
    // kind would not match what the user sees.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? std::string() : name.mid(dot).toStdString();
}

// What the operating system said, as the analysis reports it. The access codes stand where
// Windows answers "access denied" or "in use by another process".
ToneAnalysis systemError(const QString& path, int error) {
    if (error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY) {
        return ToneFileInspector::unreadable(
            path, "file_access_denied", "O Windows não deixou ler este arquivo (sem permissão ou aberto em outro programa).",
            "Feche o programa que está usando o arquivo, ou copie-o para outra pasta, e tente de novo.");
    }
    return ToneFileInspector::unreadable(path, "file_read_error",
                                         "Não foi possível ler o arquivo (" + std::string(std::strerror(error)) + ").",
                                         "Tente de novo. Se continuar, copie o arquivo para outra pasta.");
}

ToneAnalysis notAFile(const QString& path) {
    return ToneFileInspector::unreadable(path, "not_a_file", "Isto é uma pasta, não um arquivo.",
                                         "Escolha os arquivos .nam ou .wav dentro dela.");
}

// Owns an open file descriptor and closes it on whichever return path inspectFile takes. A
// negative value means the open failed and there is nothing to close. Copying is deleted because
// two owners would close the same number twice, and by then it could belong to another file.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// Compares only the part after the last dot, ignoring case: "Cab.V30.WAV" is an impulse response,
// "Cab.wav.bak" is unknown.
ToneFileKind ToneFileInspector::kindFromExtension(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (QFileInfo(path).fileName().lastIndexOf(QLatin1Char('.')) < 0) return ToneFileKind::unknown;
    if (extension == QStringLiteral("nam")) return ToneFileKind::nam;
    if (extension == QStringLiteral("wav") || extension == QStringLiteral("wave")) return ToneFileKind::impulseResponse;
    return ToneFileKind::unknown;
}

// Judges by the first bytes alone and validates nothing further: a RIFF-family tag means an
// impulse response, and an opening brace means a model. For the bytes EF BB BF 20 7B the scan
// starts at 3, past the byte order mark, skips the space and finds "{" at 4, so the answer is nam.
// Empty or all-blank input runs off the end and is unknown.
ToneFileKind ToneFileInspector::kindFromContent(std::string_view bytes) {
    if (bytes.size() >= 4) {
        const std::string_view head = bytes.substr(0, 4);
        if (head == "RIFF" || head == "RIFX" || head == "RF64") return ToneFileKind::impulseResponse;
    }
    std::size_t i = bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (i < bytes.size() && (bytes[i] == 9 || bytes[i] == 10 || bytes[i] == 13 || bytes[i] == 32)) ++i;
    return i < bytes.size() && bytes[i] == '{' ? ToneFileKind::nam : ToneFileKind::unknown;
}

// The kind can only come from the extension here, as no content was read. Verification none sets
// these results apart from the structure level inspectFile gives once the path is known to be a
// regular file.
ToneAnalysis ToneFileInspector::unreadable(const QString& path, const char* code, std::string message,
                                           std::string guidance, std::int64_t size) {
    ToneAnalysis out;
    out.kind = kindFromExtension(path);
    out.fileName = baseName(path);
    out.sizeBytes = size;
    out.verification = ToneVerificationLevel::none;
    out.findings.push_back(ToneFinding{code, Severity::unverifiable, std::move(message), std::move(guidance)});
    out.engineProfileId = std::string(kTavrixEngineProfile.id);
    return out;
}

ToneAnalysis ToneFileInspector::inspectFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        // ENOTDIR means that a parent in the path is not a folder, which for the user is the same
        // as a missing file.
        if (errno == ENOENT || errno == ENOTDIR) {
            return unreadable(path, "file_not_found", "Arquivo não encontrado.",
                              "Ele pode ter sido movido, renomeado ou estar num pen drive desconectado.");
        }
        return systemError(path, errno);
    }
    if (!S_ISREG(info.st_mode)) return notAFile(path);
    const ToneFileKind extensionKind = kindFromExtension(path);
    ToneAnalysis out;
    out.kind = extensionKind;
    out.fileName = baseName(path);
    out.sizeBytes = static_cast<std::int64_t>(info.st_size);
    out.engineProfileId = std::string(kTavrixEngineProfile.id);
    out.verification = ToneVerificationLevel::structure;
    // Checked before opening, so an oversized file is neither read nor hashed and its result has
    // no digest. A file of exactly kMaxFileBytes passes. The division drops the fraction: 70000000
    // bytes are reported as 66 MB.
    if (out.sizeBytes > kMaxFileBytes) {
        out.findings.push_back(ToneFinding{"file_too_big", Severity::blocking,
                                           "Arquivo grande demais (" + std::to_string(out.sizeBytes / 1048576) +
                                               " MB) para ser um NAM ou IR.",
                                           "Confira se é o arquivo certo."});
        return out;
    }

    // Opened without blocking and checked again: a FIFO put in the file's place meanwhile is
    // refused like any other non-file, never waited on.
    const TavrixRegularFileOpen opened = tavrixOpenRegularFile(path);
    if (opened.notRegular) return notAFile(path);
    const Descriptor fd(opened.fd);
    if (fd.get() < 0) return systemError(path, opened.error);
    // The size read through the open file bounds the read, so a file growing meanwhile cannot
    // push it past the ceiling.
    struct stat current {};
    if (::fstat(fd.get(), &current) != 0) return systemError(path, errno);
    // The file grew past the ceiling after the first check; starting over lets that check see the
    // new size and report file_too_big.
    if (current.st_size > kMaxFileBytes) return inspectFile(path);
    // Left uninitialised: the read fills it, and a 64 MiB clear would cost as much as the read.
    const auto capacity = static_cast<std::size_t>(current.st_size);
    const std::unique_ptr<char[]> buffer(new char[std::max<std::size_t>(capacity, 1)]);
    std::size_t got = 0;
    // read may deliver less than was asked for, so the loop continues from what it already has. A
    // signal (EINTR) only repeats the call, while any other error drops the partial bytes.
    while (got < capacity) {
        const ssize_t n = ::read(fd.get(), buffer.get() + got, capacity - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError(path, errno);
        }
        // The file ended early because it shrank after fstat. From here on only `got` counts,
        // since the rest of the buffer was never written.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A view into the buffer, not a copy: it must not be used after this function returns. Size,
    // digest and analysis all describe these same bytes, even if the file changes on disk.
    const std::string_view bytes(buffer.get(), got);
    out.sizeBytes = static_cast<std::int64_t>(got);
    out.sha256 = toneSha256Hex(bytes.data(), bytes.size());

    const ToneFileKind contentKind = kindFromContent(bytes);
    // Content wins and the extension is the fallback. A file named "amp.wav" that starts with "{"
    // becomes nam, gets the extension_mismatch note below and goes to analyzeNam. An empty
    // "amp.nam" has no telling content, keeps nam from its name and reaches the same analyser with
    // zero bytes.
    out.kind = contentKind != ToneFileKind::unknown ? contentKind : extensionKind;
    if (contentKind != ToneFileKind::unknown && extensionKind != ToneFileKind::unknown && contentKind != extensionKind) {
        out.findings.push_back(ToneFinding{"extension_mismatch", Severity::info,
                                           "O nome termina em " + extensionAsWritten(path) + ", mas o conteúdo é de " +
                                               (contentKind == ToneFileKind::nam ? "um modelo NAM" : "um WAV de IR") +
                                               ". Foi analisado pelo conteúdo.",
                                           std::nullopt});
    }
    if (out.kind == ToneFileKind::unknown) {
        out.findings.push_back(ToneFinding{"unknown_type", Severity::blocking,
                                           "Tipo de arquivo não reconhecido. A biblioteca aceita modelos .nam e IR .wav.",
                                           "Se o arquivo veio num .zip, extraia antes."});
        return out;
    }
    if (out.kind == ToneFileKind::impulseResponse) {
        WavIrAnalysisResult wav = analyzeWavIr(bytes, kTavrixEngineProfile);
        for (ToneFinding& f : wav.findings) out.findings.push_back(std::move(f));
        out.ir = std::move(wav.info);
        out.contentFingerprint = std::move(wav.fingerprint);
        // Only the listening check stays open for an impulse response; a model, below, also awaits
        // the engine test.
        out.pendingChecks = {kEarPending};
        return out;
    }
    NamAnalysisResult nam = analyzeNam(bytes);
    for (ToneFinding& f : nam.findings) out.findings.push_back(std::move(f));
    out.nam = std::move(nam.info);
    out.contentFingerprint = std::move(nam.fingerprint);
    out.pendingChecks = {kEngineTestPending, kEarPending};
    return out;
}

QFuture<ToneAnalysis> ToneFileInspector::inspectInBackground(const QString& path) {
    // A thread of its own: a long inspection must not hold a slot of a shared pool.
    auto promise = std::make_shared<QPromise<ToneAnalysis>>();
    QFuture<ToneAnalysis> future = promise->future();
    promise->start();
    // The thread is detached, so nothing joins it. The shared pointer captured by the lambda keeps
    // the promise alive after this function has returned, and the path is captured by copy for the
    // same reason.
    std::thread([promise, path] {
        promise->addResult(inspectFile(path));
        promise->finish();
    }).detach();
    return future;
}

}  // namespace tavrix
