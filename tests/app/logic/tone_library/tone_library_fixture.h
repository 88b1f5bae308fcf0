/*
 * Runs the tone library service on a temporary folder while file analysis and conversion are
 * faked, and turns its callback answers into plain return values. Each helper of the fixture
 * starts an operation through await, which spins a local event loop until the answer arrives. The
 * fakes live in one shared object that the service's functions co-own, so a test can set answers
 * before a call and read counters after it. Analyses may overlap on worker threads, hence the
 * mutex and atomics there. SetUp has to run before a library is opened, because it fills in the
 * folder paths.
 */
#pragma once

// Shared pieces of the tone library service tests: real folders, the real store and lock, and
// fake collaborators (an analysis table by file name, a converter whose answer the test picks).

#include "features/tone_library/application/tone_library.h"
#include "features/tone_library/domain/tone_library_errors.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tavrix::tone_test {

// An unreadable file and an empty one both give empty bytes, so compare with non-empty content
// when the file must exist.
inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, and truncates, so a second write replaces the old content. The
// assertion needs a void function and on failure leaves just this helper, not the calling test.
inline void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Gives 64 lower-case hex digits, the same form the library uses for item ids.
inline std::string sha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// Hidden and system entries are listed too, so a leftover dot file or a dangling link shows up. A
// folder that does not exist gives an empty list as well.
inline QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Runs the event loop until the operation answers (at most two minutes).
template <class T, class Start>
ToneResult<T> await(Start start) {
    std::optional<ToneResult<T>> got;
    QEventLoop loop;
    start([&](ToneResult<T> result) {
        got.emplace(std::move(result));
        loop.quit();
    });
    // start may answer before it returns. A quit sent to a loop that is not running yet is lost,
    // so entering exec in that case would wait for the full timeout.
    if (!got) {
        // The loop is the timer's context object, so the pending shot is dropped when the loop is
        // destroyed after an early answer.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!got) {
        // ADD_FAILURE works in a function that returns a value, where a fatal assertion would not
        // compile. The failed result lets the caller go on to its own checks.
        ADD_FAILURE() << "no answer";
        return ToneResult<T>::failure(std::make_exception_ptr(std::runtime_error("no answer")));
    }
    return std::move(*got);
}

// What the fakes do; shared with their worker threads.
struct FakeTools {
    // Picks how convertIr ends: with output, with a refusal it returns, or with one of two
    // exception types it throws.
    enum class Convert { bytes, none, fileSystemError, otherError };

    // Guards the plain containers and profileId. The atomics below are used without it.
    std::mutex mutex;
    std::map<std::string, ToneAnalysis> byName;  // analysis per file name (sha filled in when absent)
    std::set<std::string> throwFor;              // analyses that throw
    std::atomic<Convert> convert{Convert::bytes};
    std::atomic<int> frames{10};
    std::atomic<int> analyses{0};
    std::atomic<int> conversions{0};
    std::string profileId = "perfil-1";
    std::vector<std::string> analysisOrder;  // file names, as the analyses started
    std::atomic<int> running{0};
    // Highest value that running has reached, kept as a high-water mark by analyze.
    std::atomic<int> mostRunning{0};
    std::atomic<bool> namBesideOther{false};  // a model analysed while another analysis ran

    // Answers from byName or, for a name not listed there, derives the kind from the extension. It
    // also records order and overlap, which is how tests see the scheduling.
    ToneAnalysis analyze(const QString& path) {
        ++analyses;
        const std::string name = QFileInfo(path).fileName().toStdString();
        const int now = ++running;
        // Lowers the count on every way out, including the throw for names in throwFor.
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { --count; }
        } leave{running};
        // Raises the maximum without a lock. A failed exchange reloads most, so the test is
        // repeated: if this thread has 2 and another has just stored 3, the loop ends and 3 stays.
        for (int most = mostRunning; now > most && !mostRunning.compare_exchange_weak(most, now);) {
        }
        // The count includes this analysis, so a value above 1 means another one is in progress.
        if (now > 1 && QString::fromStdString(name).endsWith(".nam")) namBesideOther = true;
        {
            // Recorded before the throw below, so analyses that fail are in the order too.
            std::lock_guard lock(mutex);
            analysisOrder.push_back(name);
        }
        ToneAnalysis a;
        {
            std::lock_guard lock(mutex);
            if (throwFor.count(name)) throw std::runtime_error("analysis failed: " + name);
            const auto it = byName.find(name);
            if (it != byName.end()) {
                a = it->second;
            } else {
                // Lower-casing makes "a.WAV" count as an impulse response.
                const QString ext = QFileInfo(path).suffix().toLower();
                a.kind = ext == "nam" ? ToneFileKind::nam
                         : (ext == "wav" || ext == "wave") ? ToneFileKind::impulseResponse
                                                           : ToneFileKind::unknown;
                a.verification = ToneVerificationLevel::structure;
            }
            a.engineProfileId = profileId;
        }
        a.fileName = name;
        // Hashing the real bytes gives two names with equal content the same hash. If the file
        // cannot be opened the hash stays absent.
        if (!a.sha256) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) a.sha256 = sha(f.readAll());
        }
        a.sizeBytes = QFileInfo(path).size();
        return a;
    }

    // The input is ignored; the result depends on convert and frames alone.
    IrConversionResult convertIr(const QByteArray&) {
        ++conversions;
        switch (convert.load()) {
            case Convert::none: return IrConversionResult::failed("O IR está em silêncio.");
            case Convert::fileSystemError: throw ToneFileSystemException("conv", "No space left on device");
            case Convert::otherError: throw std::runtime_error("converter broke");
            case Convert::bytes: break;
        }
        IrConversionResult out;
        out.frames = frames;
        // Filler with a size that follows the frame count: 10 frames give 44 + 4 * 10 = 84 bytes.
        out.wavBytes = QByteArray(44 + 4 * frames, 'c');
        out.sourceSampleRate = 44100;
        out.steps = {"Taxa convertida de 44,1 kHz para 48 kHz."};
        return out;
    }
};

class ToneLibraryFixture : public ::testing::Test {
protected:
    // Creates the source folder but merely names the library root, which does not exist until
    // something else makes it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + "/lib";
        sources = dir.path() + "/src";
        QDir().mkpath(sources);
    }

    ToneLibraryCollaborators collaborators() {
        // The lambdas copy this shared pointer, so the fakes live as long as any holder of the
        // functions, even past the fixture.
        auto t = tools;
        return ToneLibraryCollaborators{[t](const QString& p) { return t->analyze(p); },
                                        [t](const QByteArray& b) { return t->convertIr(b); }};
    }

    // Hands back the raw result, for tests that need to look at a failed opening.
    ToneResult<std::shared_ptr<ToneLibrary>> openResult() {
        return await<std::shared_ptr<ToneLibrary>>(
            [&](auto done) { ToneLibrary::open(root, collaborators(), std::move(done)); });
    }

    // Gives null when opening fails, since a fatal assertion cannot be used in a function
    // returning a value. Callers have to check before using it.
    std::shared_ptr<ToneLibrary> openLibrary() {
        auto result = openResult();
        EXPECT_TRUE(result.ok()) << result.errorText();
        return result.ok() ? result.value() : nullptr;
    }

    void closeLibrary(const std::shared_ptr<ToneLibrary>& library) {
        auto result = await<ToneNothing>([&](auto done) { library->close(std::move(done)); });
        EXPECT_TRUE(result.ok()) << result.errorText();
    }

    // A source file with `bytes` under `name` in the source folder.
    QString source(const QString& name, const QByteArray& bytes) {
        const QString path = sources + "/" + name;
        writeAll(path, bytes);
        return path;
    }

    // A failure is reported and yields an empty list, so check the size before indexing.
    std::vector<ToneImportCandidate> preview(ToneLibrary& library, const QStringList& paths) {
        auto result = await<std::vector<ToneImportCandidate>>(
            [&](auto done) { library.preview(paths, std::move(done)); });
        EXPECT_TRUE(result.ok()) << result.errorText();
        return result.ok() ? result.value() : std::vector<ToneImportCandidate>{};
    }

    std::vector<ToneImportOutcome> commit(ToneLibrary& library, std::vector<ToneImportCandidate> candidates,
                                          bool allowIncompatible = false) {
        auto result = await<std::vector<ToneImportOutcome>>(
            [&](auto done) { library.commit(std::move(candidates), allowIncompatible, std::move(done)); });
        EXPECT_TRUE(result.ok()) << result.errorText();
        return result.ok() ? result.value() : std::vector<ToneImportOutcome>{};
    }

    // Previews and commits the paths; answers the outcomes.
    std::vector<ToneImportOutcome> import(ToneLibrary& library, const QStringList& paths) {
        return commit(library, preview(library, paths));
    }

    // Deletes the whole tree on destruction, which comes after TearDown and after the members of
    // derived fixtures are gone.
    QTemporaryDir dir;
    QString root;
    QString sources;
    std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
};

}  // namespace tavrix::tone_test
