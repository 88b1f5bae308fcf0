/*
 * Copies one music file into two stem files on a worker queue, then writes a manifest that marks
 * the pair complete. A request passes from separate() to passThrough(), which prepares both copies
 * before it touches an existing entry. Any exception is caught on the worker and carried back as
 * an exception_ptr. The answer is queued to context_, so the reply runs in the event loop of the
 * thread that built the engine. Destroying context_ is what cancels answers not yet delivered.
 */
#include "features/songs/infrastructure/null_separation_engine.h"

#include "core/files/atomic_file.h"
#include "core/queue/serial_queue.h"
#include "features/songs/domain/separation_errors.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace tavrix {
namespace {

[[noreturn]] void failWith(const QString& message) { throw SeparationFileError(message); }

// Copies `from` to "<to>.tmp", synced, ready to be renamed onto `to`.
QString copyToTemporary(const QString& from, const QString& to) {
    // The temporary sits in the same folder as its target, so the later rename stays within one
    // file system.
    const QString temporary = to + QStringLiteral(".tmp");
    QFile::remove(temporary);
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        failWith(QStringLiteral("nao foi possivel ler %1: %2").arg(from, source.errorString()));
    QFile target(temporary);
    // NewOnly refuses an existing file, so a leftover that could not be removed above ends in an
    // error instead of being written over.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        failWith(QStringLiteral("nao foi possivel criar %1: %2").arg(temporary, target.errorString()));
    // Chunks are 65,536 bytes: a 150,000-byte file is read as 65,536, 65,536 and 18,928 bytes, and
    // the next read returns 0 and ends the loop.
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(chunk.data(), chunk.size());
        if (n < 0) failWith(QStringLiteral("falha ao ler %1: %2").arg(from, source.errorString()));
        if (n == 0) break;
        if (target.write(chunk.constData(), n) != n) {
            target.remove();
            failWith(QStringLiteral("falha ao gravar %1: %2").arg(temporary, target.errorString()));
        }
    }
    // flush() hands Qt's buffer to the system and fsync() sends it to the disk. Both must come
    // before the rename, or the final name could point at data not yet stored.
    if (!target.flush() || ::fsync(target.handle()) != 0) {
        target.remove();
        failWith(QStringLiteral("falha ao gravar %1").arg(temporary));
    }
    target.close();
    return temporary;
}

void passThrough(const QString& input, const QString& outputDir) {
    if (!QDir().mkpath(outputDir)) failWith(QStringLiteral("nao foi possivel criar a pasta %1").arg(outputDir));
    const QString guitar = separationOutputPath(outputDir, kGuitarProxyStemName);
    const QString rest = separationOutputPath(outputDir, kRestStemName);
    const QString manifestPath = separationOutputPath(outputDir, kSeparationManifestName);
    // Both copies are finished before anything in the folder is replaced, so a failed read or a
    // full disk leaves an earlier entry as it was.
    const QString guitarTemporary = copyToTemporary(input, guitar);
    QString restTemporary;
    try {
        restTemporary = copyToTemporary(input, rest);
    } catch (...) {
        QFile::remove(guitarTemporary);
        throw;
    }
    // The manifest is the entry's commit point: an older one goes before the new stems arrive.
    QFile::remove(manifestPath);
    if (!replaceFile(guitarTemporary, guitar) || !replaceFile(restTemporary, rest)) {
        // A temporary that was already renamed no longer exists, and removing it does nothing. The
        // old manifest is gone by now, so SeparationCache does not count the entry as cached.
        QFile::remove(guitarTemporary);
        QFile::remove(restTemporary);
        failWith(QStringLiteral("nao foi possivel gravar as faixas em %1").arg(outputDir));
    }
    nlohmann::ordered_json manifest;
    manifest["model"] = NullSeparationEngine::kModel;
    manifest["guitar_stem_is_approximation"] = true;
    manifest["unavailable"] = true;
    manifest["sample_rate"] = 0;
    manifest["duration_seconds"] = 0.0;
    manifest["input_file"] = input.toStdString();
    // With `replace`, bytes that are not valid UTF-8 become a replacement character; the default
    // handler would throw here, with the stems already in place.
    const std::string text = manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    QString error;
    if (!writeFileAtomically(manifestPath, QByteArray::fromStdString(text), &error))
        failWith(QStringLiteral("nao foi possivel gravar %1: %2").arg(manifestPath, error));
}

}  // namespace

NullSeparationEngine::NullSeparationEngine()
    : context_(std::make_unique<QObject>()), worker_(std::make_unique<SerialQueue>("song pass-through")) {}

NullSeparationEngine::~NullSeparationEngine() {
    // The context goes first: that discards answers still queued to it, and a job that ends later
    // finds its QPointer null. Only then is the worker shut down.
    context_.reset();
    worker_.reset();
}

void NullSeparationEngine::isAvailable(std::function<void(bool)> reply) { reply(true); }

void NullSeparationEngine::separate(const QString& inputPath, const QString& outputDir,
                                    SongReply<SeparationResult> reply) {
    QPointer<QObject> context(context_.get());
    // The job captures copies and the guarded pointer, not `this`, so it reads no member of the
    // engine while it runs.
    worker_->post([inputPath, outputDir, reply, context] {
        std::exception_ptr error;
        try {
            passThrough(inputPath, outputDir);
        } catch (...) {
            error = std::current_exception();
        }
        if (!context) return;
        QMetaObject::invokeMethod(
            context.data(),
            [inputPath, outputDir, reply, error] {
                if (error) {
                    reply(SongResult<SeparationResult>::failure(error));
                    return;
                }
                SeparationResult result;
                result.guitarProxyStemPath = separationOutputPath(outputDir, kGuitarProxyStemName);
                result.restStemPath = separationOutputPath(outputDir, kRestStemName);
                result.sampleRate = 0;
                result.durationSeconds = 0.0;
                result.guitarStemIsApproximation = true;
                reply(SongResult<SeparationResult>::success(result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tavrix
