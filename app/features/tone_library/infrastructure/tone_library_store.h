#pragma once

#include "features/tone_library/domain/tone_items.h"
#include "features/tone_library/domain/tone_library_item.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

class ExclusiveFileLock;

class ToneLibraryLocation {
public:
    // "tavrix_library" in the per-user application-support folder; computed, never created.
    static QString defaultRoot();
};

enum class ToneIndexSource { main, backup, none };

struct ToneIndexLoad {
    std::vector<ToneLibraryItem> items;  // in file order
    ToneIndexSource source = ToneIndexSource::none;
    int unreadable = 0;  // item records skipped
};

// Points of saveIndex that tests stop at, as a crash would.
enum class ToneIndexSaveStep { temporaryWritten, backupCopied };

// Everything read and written in one library folder: paths, the lock, the index with its
// backup, sidecars, staging and hashing. Operations block on file work and run wherever their
// caller runs them (the library's serial queue, a listing worker). File-system failures throw
// ToneFileSystemException unless an operation says it absorbs them.
class ToneLibraryStore {
public:
    using Json = nlohmann::ordered_json;

    explicit ToneLibraryStore(QString root);
    ~ToneLibraryStore();  // releases the lock when still held
    ToneLibraryStore(const ToneLibraryStore&) = delete;
    ToneLibraryStore& operator=(const ToneLibraryStore&) = delete;

    const QString& root() const { return root_; }
    QString indexFile() const;   // library.json
    QString backupFile() const;  // library.json.bak
    QString tmpIndex() const;    // library.json.tmp
    QString tmpBackup() const;   // library.json.bak.tmp
    QString lockFile() const;    // library.lock
    QString originals() const;   // originais
    QString staging() const;     // preparo
    QString removed() const;     // removidos
    QString converted() const;   // convertidos
    QString storedFile(const QString& name) const;
    QString sidecarFile(const std::string& id) const;
    QString convertedFile(const QString& name) const;

    // Creates the root and its four folders (they stay even when the lock is refused) and takes
    // the exclusive lock on library.lock. Throws ToneLibraryBusyException when it is held.
    void openAndLock();
    // Releases the lock; the lock file stays.
    void close();
    bool isOpen() const;

    // The main index when it reads, else the backup, else nothing. A damaged item record is
    // skipped and counted, never repaired in place.
    ToneIndexLoad loadIndex() const;
    // The same reading, handing each item to `take` as it is read, so the items are never held
    // twice; `restart` drops what was taken when a file turns out not to read (the backup, or
    // nothing, follows). Answers the items' source and the count of unreadable records.
    struct IndexRead {
        ToneIndexSource source = ToneIndexSource::none;
        int unreadable = 0;
    };
    IndexRead loadIndex(const std::function<void()>& restart, const std::function<void(ToneLibraryItem&&)>& take) const;
    // The same, letting `prepare` look at each item on the threads that read records (several
    // items at once: it must be safe to call so), its answer coming to `take` with the item, and
    // telling `progress` how much of the file (the index, or the backup after it) has been read.
    using Prepare = std::function<std::uint8_t(ToneLibraryItem& item)>;
    using Take = std::function<void(ToneLibraryItem&& item, std::uint8_t note)>;
    using Progress = std::function<void(qint64 read, qint64 total)>;
    // `wanted`, when given, is asked of each item record's text before it is read, on the thread
    // that splits the file: a record it refuses is skipped unread (and unchecked).
    using Wanted = std::function<bool(std::string_view record)>;
    IndexRead loadIndex(const std::function<void()>& restart, const Prepare& prepare, const Take& take,
                        const Progress& progress = {}, const Wanted& wanted = {}) const;
    // Moves anything but a regular file found under library.json or library.json.bak (a FIFO, a
    // folder, a device or a link to one) out of the way, with a log line: it holds no index, and
    // reading it could block or never end. The index is then read from what is left.
    void setAsideSpecialIndexFiles();
    // Writes library.json.tmp, copies library.json to library.json.bak, then renames the new
    // index into place, so a reader sees the old or the new index, never a torn one. The copy
    // goes through library.json.bak.tmp and a rename, so one cut short never replaces a good
    // backup, and it takes no more than library.json held when it began.
    void saveIndex(const ToneItems& items);
    void saveIndex(std::vector<ToneLibraryItem> items) { saveIndex(ToneItems(std::move(items))); }
    // Moves a finished file onto its target; when the rename fails, deletes the target and
    // renames again.
    static void replace(const QString& source, const QString& target);

    // Deletes every plain file directly in preparo (one that cannot be deleted is skipped and not
    // counted), then library.json.tmp and library.json.bak.tmp; answers the count.
    int cleanStaging();
    // The ids of the sidecars in originais, in listing order.
    std::vector<std::string> sidecarIds() const;
    // The same ids, each handed to `take` as the listing finds it, none kept here.
    void forEachSidecarId(const std::function<void(std::string_view id)>& take) const;
    // The sidecar's object; none when it is missing, unreadable, not JSON or not an object.
    std::optional<Json> readSidecar(const std::string& id) const;
    // Writes the object compact to preparo/<id>.json.part, synced, then moves it onto the sidecar.
    void writeSidecar(const std::string& id, const Json& object);
    // SHA-256 of the whole file as 64 lower-case hexadecimal digits, read as a stream.
    static std::string hashFile(const QString& file);
    // Streams `source` into `target` (created anew) while hashing; answers the digest of
    // what was copied. On failure the target is closed, left for the caller, and the error thrown.
    static std::string copyAndHash(const QString& source, const QString& target);

    // The index object saveIndex writes.
    static Json indexJson(const std::vector<ToneLibraryItem>& items, const ToneDateTime& savedAt);

    // Test seam: called at each step of saveIndex; throwing stops the save there.
    std::function<void(ToneIndexSaveStep)> onSaveStep;

private:
    QString root_;
    std::unique_ptr<ExclusiveFileLock> lock_;
};

}  // namespace tavrix
