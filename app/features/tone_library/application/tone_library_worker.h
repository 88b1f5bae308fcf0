#pragma once

// The worker side of the tone library and the few helpers its source files share; only
// tone_library.cpp, tone_library_worker.cpp and tone_library_preview.cpp include it.

#include "features/tone_library/application/tone_library.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace tavrix {

namespace tone_library_internal {

inline constexpr const char* kAnalyzerVersion = "tone-analyzer-1";
inline constexpr int kAnalysisBatch = 4;

QString q(const std::string& text);
// Runs `task` on the application's thread, the UI thread the library answers on, after the
// library's `beforeAnswer` seam. [any thread]
void post(const std::function<void()>& beforeAnswer, std::function<void()> task);
// The same, unless `alive` has expired by then. It is looked at there, never on the worker: the
// library that asked may be destroyed on the UI thread at any moment, and nothing of it is
// touched from a worker.
void post(const std::function<void()>& beforeAnswer, const std::weak_ptr<const int>& alive,
          std::function<void()> task);
std::filesystem::path fsPath(const QString& path);
std::string lastComponent(const std::string& path);

// The files of one folder of the library, looked up by name: whether each exists, is a regular
// file and how long it is (links followed, as QFileInfo does), without a path made and parsed per
// file, which at the opening of a large library is a good part of its time.
class ToneFolderFiles {
public:
    struct Found {
        bool exists = false;
        bool regular = false;
        qint64 size = 0;
    };

    explicit ToneFolderFiles(QString folder);
    ~ToneFolderFiles();
    ToneFolderFiles(const ToneFolderFiles&) = delete;
    ToneFolderFiles& operator=(const ToneFolderFiles&) = delete;

    // `name` is a plain file name (an item id and its extension).
    Found find(const std::string& name) const;

private:
    QString folder_;
    int fd_ = -1;
};

}  // namespace tone_library_internal

struct ToneLibrary::Shared {
    Shared(const QString& root, ToneLibraryCollaborators fns) : store(root), collaborators(std::move(fns)) {}
    ToneLibraryStore store;
    ToneLibraryCollaborators collaborators;
};

class ToneLibrary::Worker {
public:
    Worker(Shared& shared, ToneItemMap items);

    ToneLibraryStore& store;
    const ToneLibraryCollaborators& fns;
    ToneItemMap items;
    // Set before a write that may change what the rig's catalogue lists (items, names, analyses,
    // files); an edit of favourites, notes or labels leaves it.
    bool catalogueChanged = false;

    QString storedPath(const ToneLibraryItem& item) const;

    void _save();

    std::optional<ToneIrConversion> _convertIr(const std::string& id);

    bool conversionIsCurrent(const ToneLibraryItem& item, const tone_library_internal::ToneFolderFiles& converted) const;
    // Whether _ensureConversions would convert the item: an intact impulse response whose engine
    // copy is not the current one.
    bool conversionDue(const ToneLibraryItem& item, const tone_library_internal::ToneFolderFiles& converted) const;

    // Converts every item whose conversion is due; with `due`, only items among those ids are
    // looked at (the ones found due already, when nothing changed since).
    int _ensureConversions(const std::unordered_set<std::string>* due = nullptr);

    ToneImportOutcome _importOne(const ToneImportCandidate& candidate, bool allowIncompatible);
};

}  // namespace tavrix
