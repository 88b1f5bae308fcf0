#pragma once

#include "features/tone_library/application/tone_library_result.h"
#include "features/tone_library/domain/ir_conversion_result.h"
#include "features/tone_library/domain/tone_analysis.h"
#include "features/tone_library/domain/tone_library_item.h"
#include "features/tone_library/domain/tone_library_query.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class QThreadPool;

namespace tavrix {

class ToneLibraryIrSource;

// What the library works with and never does itself. Both run on worker threads.
struct ToneLibraryCollaborators {
    // The analysis of the file at a path; never writes files.
    std::function<ToneAnalysis(const QString& path)> analyze;
    // The conversion of an impulse response's WAV bytes into the engine's copy.
    std::function<IrConversionResult(const QByteArray& wav)> convertIr;
    // Test seam: runs on a worker thread right before it hands an answer of this library over
    // (its opening's included); empty in the app.
    std::function<void()> beforeAnswer = {};
};

// What the opening found and repaired.
struct ToneLibraryOpenReport {
    ToneIndexSource indexSource = ToneIndexSource::none;
    int stagingCleaned = 0;
    int rebuilt = 0;
    int missingCopies = 0;  // items whose stored copy does not exist; changed copies are not counted
    int unreadable = 0;     // index records skipped
};

// One picked file, analysed and not yet copied.
struct ToneImportCandidate {
    bool restoresCopy = false;  // duplicateId names an item whose stored copy is missing or changed
    std::string sourcePath;
    ToneAnalysis analysis;
    std::optional<std::string> duplicateId;
    std::optional<std::string> sameSoundId;

    // Why it cannot be imported; none when it can.
    std::optional<std::string> blockReason() const;
};

enum class ToneImportStatus { imported, duplicate, rejected, failed };
std::string toneText(ToneImportStatus value);

struct ToneImportOutcome {
    std::string sourcePath;
    ToneImportStatus status = ToneImportStatus::failed;
    std::string message;
    std::optional<std::string> id;  // for imported and duplicate
};

// The insertion-ordered items of a library: a replaced item keeps its place. The items are
// shared, and so is the whole list between a map and its copies until one of them changes: the
// copy a change starts from costs nothing, and the change itself about a pointer per item.
class ToneItemMap {
public:
    ToneItemMap();

    const ToneLibraryItem* find(const std::string& id) const;
    bool contains(const std::string& id) const { return find(id) != nullptr; }
    // Answers the item's position in the list.
    size_t put(ToneLibraryItem item);
    void erase(const std::string& id);
    const ToneItems& list() const { return storage_->list; }
    size_t size() const { return storage_->list.size(); }

    // Builds the search index of the items as they are now, unless it is built already: done on
    // the worker that made the map, before the map is shared. After a change the index is made
    // from the one before it, folding only what changed.
    void prepareSearch();
    // The same, taking the entries made ahead for the items at their positions (those made from
    // an item the list no longer holds are made anew).
    void prepareSearch(std::vector<ToneSearchEntry> entries);
    // The prepared index; one made on the spot when none was prepared.
    std::shared_ptr<const ToneSearchIndex> searchIndex() const;

private:
    // The list and where each id lies in it: an open-addressed table of positions (plus one; 0
    // is free) whose ids are read from the list itself, so it holds four bytes a slot and copies
    // as one block.
    struct Storage {
        ToneItems list;
        std::vector<std::uint32_t> positions;
    };
    Storage& own();
    void changed();
    static size_t slotOf(const Storage& s, std::string_view id);
    static void index(Storage& s);

    std::shared_ptr<Storage> storage_;
    std::shared_ptr<const ToneSearchIndex> index_;  // of the items as they are now
    std::shared_ptr<const ToneSearchIndex> before_;  // of the items before the changes since
};

// The tone library service over one root folder. It holds the folder's lock from `open` until
// `close`, every item in memory, and runs every change through one queue: one change at a time,
// in call order, each on a worker thread against its own copy of the items, which replaces the
// library's map when it comes back. Lookups read the map at once. Every operation answers on
// the UI thread (the application's), where the library lives, through its event loop; answers
// that come back after the library was closed or destroyed are dropped.
class ToneLibrary {
public:
    using Progress = std::function<void(int done, int total)>;
    using IntegrityCounts = std::vector<std::pair<ToneItemFileStatus, int>>;  // ok, missing, changed

    ~ToneLibrary();
    ToneLibrary(const ToneLibrary&) = delete;
    ToneLibrary& operator=(const ToneLibrary&) = delete;

    // Takes the lock (ToneLibraryBusyException when it is held), repairs what interrupted work
    // left and answers the open library. On any later error the lock is released again.
    // `onProgress` hears, on the UI thread, how much of the index has been read, in thousandths.
    static void open(const QString& root, ToneLibraryCollaborators collaborators,
                     ToneReply<std::shared_ptr<ToneLibrary>> done, Progress onProgress = {});

    const ToneLibraryOpenReport& openReport() const { return report_; }
    QString rootPath() const;
    QString storedPath(const ToneLibraryItem& item) const;
    std::optional<ToneLibraryItem> byId(const std::string& id) const;
    ToneItems items() const;  // sorted by name
    // The items as held now, in index order, shared rather than copied: a page that only counts
    // or lists labels reads a large library without copying it. A later change swaps in a new map.
    std::shared_ptr<const ToneItemMap> itemMap() const { return items_; }
    // The items that pass the query, in its order, shared with the map: a search copies no item.
    ToneItems search(const ToneLibraryQuery& query) const;
    std::vector<std::string> allTags() const;
    std::vector<std::string> allStyles() const;
    std::vector<std::string> allCollections() const;

    // Expands the paths (folders recursively, only .nam, .wav and .wave there) and analyses every
    // file; writes nothing and is not queued.
    void preview(const QStringList& paths, ToneReply<std::vector<ToneImportCandidate>> done, Progress onProgress = {});
    // Copies the candidates into the library; one outcome per candidate, in order.
    void commit(std::vector<ToneImportCandidate> candidates, bool allowIncompatible,
                ToneReply<std::vector<ToneImportOutcome>> done, Progress onProgress = {});

    void setFavorite(const std::string& id, bool value, ToneReply<ToneLibraryItem> done);
    void rename(const std::string& id, const std::string& name, ToneReply<ToneLibraryItem> done);
    void setNotes(const std::string& id, const std::string& text, ToneReply<ToneLibraryItem> done);
    void setStyle(const std::string& id, const std::string& text, ToneReply<ToneLibraryItem> done);
    void setTags(const std::string& id, const std::vector<std::string>& tags, ToneReply<ToneLibraryItem> done);
    void addToCollection(const std::string& id, const std::string& name, ToneReply<ToneLibraryItem> done);
    void removeFromCollection(const std::string& id, const std::string& name, ToneReply<ToneLibraryItem> done);
    void verifyIntegrity(ToneReply<IntegrityCounts> done);
    void reanalyze(const std::string& id, ToneReply<ToneLibraryItem> done);
    // Analyses again every intact item made with older rules or another engine profile.
    void reanalyzeOutdated(const std::string& profileId, ToneReply<int> done);
    // Moves the item's files into "removidos" and forgets it.
    void remove(const std::string& id, ToneReply<ToneNothing> done);
    // Queued behind every pending change; releases the lock. The library is not used afterwards.
    void close(ToneReply<ToneNothing> done);
    bool isClosed() const { return closed_; }

    // The rig's catalogue of this folder lists again after every change of what it lists (items,
    // names, analyses, files; now, when the opening repaired the index), and the change answers,
    // and the next one starts, only once the catalogue holds it: no page reads the catalogue
    // older than the library.
    void keepCatalogueCurrent(std::shared_ptr<ToneLibraryIrSource> catalogue);

    // Test seam: called on the worker at each step of every index save. Set while nothing runs.
    void setSaveStepObserver(std::function<void(ToneIndexSaveStep)> observer);

    // The base name without its extension, trimmed; the id's first 12 characters when blank.
    static std::string _defaultDisplayName(const std::string& fileNameOrPath, const std::string& id);

    // The worker side of a change: the store, the collaborators and a copy of the items.
    class Worker;
    struct Shared;

private:
    struct Opened;
    explicit ToneLibrary(Opened opened);

    template <class T>
    void _serial(std::function<T(Worker&)> action, ToneReply<T> done);
    void _update(const std::string& id, std::function<void(ToneLibraryItem&)> edit, ToneReply<ToneLibraryItem> done);
    void startNext();
    template <class T>
    void answerLater(ToneReply<T> done, ToneResult<T> result);
    // Runs `then` once the catalogue has listed again after a change it lists (at once otherwise),
    // while the library lives.
    void afterCatalogue(bool changed, std::function<void()> then);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const ToneItemMap> items_;
    ToneLibraryOpenReport report_;
    bool openChangedCatalogue_ = false;  // the opening saved a repaired index
    std::shared_ptr<ToneLibraryIrSource> catalogue_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool closeRequested_ = false;
    bool closed_ = false;
    std::unique_ptr<QThreadPool> analysisPool_;
    // An answer runs only while this lives; it is looked at on the UI thread, where the library
    // is destroyed, so a worker never touches the library or anything it owns.
    std::shared_ptr<const int> alive_;
};

}  // namespace tavrix
