// The import preview: expanding the picked paths and analysing every file, before anything is copied.

#include "features/tone_library/application/tone_library_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tavrix {

using namespace tone_library_internal;

namespace {

// The cap covers all picked paths together. Files beyond it are left out without an error, since
// take() returns early and both the folder walk and the loop in expand() stop once full() is true.
constexpr int kMaxExpandedFiles = 5000;

#if !defined(_WIN32)
using FolderKey = std::pair<std::uint64_t, std::uint64_t>;
// Device and inode numbers name the folder itself, so two paths leading to the same folder give
// equal keys. stat follows links. With no key, enter() skips the duplicate check and simply tries
// to open the folder.
std::optional<FolderKey> folderKey(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
    return FolderKey(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino));
}
#else
using FolderKey = std::string;
std::optional<FolderKey> folderKey(const std::filesystem::path& folder) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(folder, error);
    if (error) return std::nullopt;
    return canonical.string();
}
#endif

// The reverse of fsPath: wide strings on Windows, the file-name encoding elsewhere, so a path
// keeps its meaning when it goes from Qt to std::filesystem and back.
QString qPath(const std::filesystem::path& path) {
#if defined(_WIN32)
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

// Filters only what a folder walk finds, so "Amp.NAM" passes and "notes.txt" does not. A file
// picked directly goes to take() without this test.
bool takenInFolder(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // tolower is undefined for negative values other than EOF, which a plain char can hold for
    // non-ASCII bytes, hence the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".nam" || ext == ".wav" || ext == ".wave";
}

class Expansion {
public:
    std::vector<QString> files;

    bool full() const { return files.size() >= static_cast<size_t>(kMaxExpandedFiles); }

    void take(const QString& path) {
        if (full()) return;
        const QFileInfo info(path);
        QString key = info.canonicalFilePath();
        // canonicalFilePath() is empty for a file that does not exist. The cleaned absolute path
        // then serves as the key, so a missing file stays in the list, once, and is still handed
        // to the analysis.
        if (key.isEmpty()) key = QDir::cleanPath(info.absoluteFilePath());
        // The key only detects repeats; the path is kept as it was given, so a link is listed
        // under its own name.
        if (seen_.insert(key).second) files.push_back(path);
    }

    // Depth first, in listing order. Links to folders are not followed, so a link back up the
    // tree cannot make the walk endless; a folder met twice under other names is listed once.
    void listFolder(const std::filesystem::path& top) {
        struct Level {
            std::filesystem::directory_iterator it;
        };
        std::vector<Level> stack;
        if (!enter(top, stack)) return;
        while (!stack.empty() && !full()) {
            auto& it = stack.back().it;
            if (it == std::filesystem::directory_iterator()) {
                stack.pop_back();
                continue;
            }
            // The entry is copied because advancing the iterator would change what *it refers to.
            // Advancing must also come before enter(): its push_back may move the stack's storage
            // and leave `it` dangling, and the parent has to resume at its next entry after the
            // subfolder is popped.
            const std::filesystem::directory_entry entry = *it;
            std::error_code error;
            it.increment(error);
            if (error) it = std::filesystem::directory_iterator();  // ends the listing of that folder
            std::error_code statusError;
            const auto linkStatus = entry.symlink_status(statusError);
            if (statusError) continue;
            if (linkStatus.type() == std::filesystem::file_type::directory) {
                enter(entry.path(), stack);
                continue;
            }
            const bool isLink = linkStatus.type() == std::filesystem::file_type::symlink;
            // Only links are resolved here. A link to a regular file goes on to the extension
            // test, made on the link's own name, while a link to a folder or to nothing is
            // skipped.
            const auto target = isLink ? entry.status(statusError) : linkStatus;
            if (statusError || target.type() != std::filesystem::file_type::regular) continue;
            if (takenInFolder(entry.path())) take(qPath(entry.path()));
        }
    }

private:
    // Level is local to listFolder, so the stack's type reaches this method as a template
    // parameter. The key is recorded before the folder is opened, so a folder that fails to open
    // is not tried again under another path.
    template <class Stack>
    bool enter(const std::filesystem::path& folder, Stack& stack) {
        const auto key = folderKey(folder);
        if (key && !folders_.insert(*key).second) return false;
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error);
        if (error) return false;
        stack.push_back({std::move(it)});
        return true;
    }

    std::set<QString> seen_;
    // Kept across all picked paths: picking a folder and then one of its subfolders lists the
    // subfolder's files once.
    std::set<FolderKey> folders_;
};

std::vector<QString> expand(const QStringList& paths) {
    Expansion expansion;
    for (const QString& path : paths) {
        if (expansion.full()) break;
        if (QFileInfo(path).isDir()) {
            expansion.listFolder(fsPath(path));
        } else {
            expansion.take(path);
        }
    }
    return std::move(expansion.files);
}

// The state of one preview, shared by its callbacks. Workers only carry the pointer along; the
// fields are read and written in tasks posted to the UI thread, so they need no lock. analyses[i]
// belongs to files[i].
struct PreviewRun {
    std::vector<QString> files;
    std::vector<std::optional<ToneAnalysis>> analyses;
    std::vector<size_t> others;  // indexes of the files analysed four at a time
    std::vector<size_t> nams;    // then these, one at a time
    size_t nextOther = 0;
    size_t nextNam = 0;
    int pending = 0;
    int done = 0;
    std::exception_ptr error;
};

}  // namespace

// Expansion runs on the global pool and posts its list to the UI thread, where `step` sends a
// batch to the analysis pool. The last answer of each batch calls `step` again, and an empty batch
// leads to `finish`, which calls `done`.
void ToneLibrary::preview(const QStringList& paths, ToneReply<std::vector<ToneImportCandidate>> done,
                          Progress onProgress) {
    using Result = ToneResult<std::vector<ToneImportCandidate>>;
    // Each posted task checks this on the UI thread before running, so `this` inside `step` and
    // `finish` is used only while the library exists.
    const std::weak_ptr<const int> alive = alive_;
    auto run = std::make_shared<PreviewRun>();
    auto analyze = shared_->collaborators.analyze;
    auto beforeAnswer = shared_->collaborators.beforeAnswer;
    QThreadPool* pool = analysisPool_.get();

    auto finish = [this, run, done] {
        // A closed library gets no answer at all: `done` is not called, not even with an error.
        if (closed_) return;
        if (run->error) {
            done(Result::failure(run->error));
            return;
        }
        // The item of each sound the picked files have (the last one listed, when several share
        // it), found in one pass that keeps nothing of the library's.
        std::unordered_map<std::string, std::string> byFingerprint;
        for (const auto& analysis : run->analyses) {
            if (analysis && analysis->contentFingerprint) byFingerprint.emplace(*analysis->contentFingerprint, std::string());
        }
        if (!byFingerprint.empty()) {
            for (const ToneLibraryItem& item : items_->list()) {
                if (!item.analysis.contentFingerprint) continue;
                const auto it = byFingerprint.find(*item.analysis.contentFingerprint);
                if (it != byFingerprint.end()) it->second = item.id;
            }
        }
        std::unordered_set<std::string> seen;
        std::vector<ToneImportCandidate> candidates;
        candidates.reserve(run->files.size());
        for (size_t i = 0; i < run->files.size(); ++i) {
            ToneImportCandidate c;
            c.sourcePath = run->files[i].toStdString();
            // Without an error every slot has been filled by the time an empty batch comes, so the
            // dereference holds. The move empties the analysis, which is why the fingerprints are
            // collected beforehand.
            c.analysis = std::move(*run->analyses[i]);
            const auto& sha = c.analysis.sha256;
            if (sha && items_->contains(*sha)) {
                c.duplicateId = *sha;
            } else if (sha) {
                // Of two picked files with equal bytes, the first stays importable and the second
                // is marked as a duplicate. The find() below then returns null unless the library
                // has that id, so restoresCopy stays false.
                if (!seen.insert(*sha).second) c.duplicateId = *sha;
            }
            if (!c.duplicateId && c.analysis.contentFingerprint) {
                const auto it = byFingerprint.find(*c.analysis.contentFingerprint);
                // An empty id means that the fingerprint came from the picked files but no library
                // item has it.
                if (it != byFingerprint.end() && !it->second.empty()) c.sameSoundId = it->second;
            }
            const ToneLibraryItem* dup = c.duplicateId ? items_->find(*c.duplicateId) : nullptr;
            c.restoresCopy = dup != nullptr && dup->fileStatus != ToneItemFileStatus::ok;
            candidates.push_back(std::move(c));
        }
        done(Result::success(std::move(candidates)));
    };

    // Starts the next batch: up to four other files together, then the models one by one.
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, run, alive, analyze, beforeAnswer, pool, onProgress, finish, weakStep = std::weak_ptr(step)] {
        if (closed_) return;
        std::vector<size_t> batch;
        // With six other files and two models the batches are 4, 2, 1 and 1.
        if (run->nextOther < run->others.size()) {
            while (batch.size() < static_cast<size_t>(kAnalysisBatch) && run->nextOther < run->others.size())
                batch.push_back(run->others[run->nextOther++]);
        } else if (run->nextNam < run->nams.size()) {
            batch.push_back(run->nams[run->nextNam++]);
        }
        if (batch.empty()) {
            finish();
            return;
        }
        run->pending = static_cast<int>(batch.size());
        // The function holds itself only weakly, since a strong pointer would be a cycle that
        // never frees it. The lock succeeds because whoever is calling holds a strong pointer, and
        // the pool tasks carry it on to the next batch.
        const auto stepNow = weakStep.lock();
        for (size_t index : batch) {
            const QString path = run->files[index];
            pool->start([alive, run, analyze, beforeAnswer, path, index, onProgress, stepNow] {
                std::optional<ToneAnalysis> analysis;
                std::exception_ptr error;
                try {
                    analysis = analyze(path);
                } catch (...) {
                    error = std::current_exception();
                }
                post(beforeAnswer, alive, [run, analysis = std::move(analysis), error, index, onProgress, stepNow]() mutable {
                    if (error) {
                        if (!run->error) run->error = error;
                    } else {
                        run->analyses[index] = std::move(analysis);
                        ++run->done;
                        if (onProgress) onProgress(run->done, static_cast<int>(run->files.size()));
                    }
                    // Even after an error the whole batch is awaited, so no analysis of this run
                    // is still working when the caller gets its answer.
                    if (--run->pending > 0) return;
                    if (run->error) {
                        // An analysis failed: the rest is not started, and the caller gets the error.
                        run->nextOther = run->others.size();
                        run->nextNam = run->nams.size();
                    }
                    (*stepNow)();
                });
            });
        }
    };

    QThreadPool::globalInstance()->start([alive, run, paths, step, beforeAnswer] {
        std::vector<QString> files;
        std::exception_ptr error;
        try {
            files = expand(paths);
        } catch (...) {
            error = std::current_exception();
        }
        post(beforeAnswer, alive, [run, files = std::move(files), error, step]() mutable {
            run->error = error;
            run->files = std::move(files);
            run->analyses.resize(run->files.size());
            for (size_t i = 0; i < run->files.size(); ++i) {
                // The split goes by file name, not by content, and ignores case.
                if (run->files[i].toLower().endsWith(QStringLiteral(".nam"))) {
                    run->nams.push_back(i);
                } else {
                    run->others.push_back(i);
                }
            }
            if (error) {
                run->nextOther = run->others.size();
                run->nextNam = run->nams.size();
            }
            (*step)();
        });
    });
}

}  // namespace tavrix
