/*
 * Keeps a library of tone files behind a single queue. An action runs on a pool thread over a
 * Worker with its own copy of the item map; the finished map is posted back and swapped in whole,
 * so look-ups read a complete list without waiting for the action. The next action starts only
 * after the previous one has answered. Opening runs ahead of that queue and hands out a library
 * once the store is locked, the index read and lost items rebuilt from their sidecars. Closing is
 * queued like the rest, and requests queued after it are refused.
 */
#include "features/tone_library/application/tone_library.h"

#include "core/files/regular_file.h"
#include "features/tone_library/application/tone_library_worker.h"
#include "features/tone_library/domain/tone_json.h"
#include "features/tone_library/domain/tone_library_errors.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <future>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace tavrix {

using namespace tone_library_internal;

namespace {

// Imports between two saves of the index within one commit: 60 new files are saved after the 25th,
// after the 50th and at the end. This bounds how many imports an interruption leaves out of the
// index.
constexpr int kSaveEvery = 25;

// An item id (64 lower-case hexadecimal digits) as its 32 bytes.
using PackedToneId = std::array<unsigned char, 32>;

// Two digits make one byte, the high half first: "a3" becomes 10 * 16 + 3 = 163. The digits are
// not checked, so the caller must pass a full id of 64 lower-case digits. Equal ids give equal
// arrays, which is what the sorted look-up during opening relies on.
PackedToneId packToneId(std::string_view id) {
    const auto digit = [](char c) { return static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10); };
    PackedToneId out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>((digit(id[2 * i]) << 4) | digit(id[2 * i + 1]));
    return out;
}

// The inverse of packToneId: the byte 163 becomes "a3" again. Opening needs the text form to find
// the sidecar's file.
std::string unpackToneId(const PackedToneId& packed) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id(64, '0');
    for (size_t i = 0; i < packed.size(); ++i) {
        id[2 * i] = kDigits[packed[i] >> 4];
        id[2 * i + 1] = kDigits[packed[i] & 0xF];
    }
    return id;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Items

ToneItemMap::ToneItemMap() : storage_(std::make_shared<Storage>()) {}

// Writes must go through the reference returned here. Copies of a map share one Storage until one
// of them changes, which lets a Worker edit its map while the library goes on reading the old one.
ToneItemMap::Storage& ToneItemMap::own() {
    // Another map still reads this list: the change goes to a copy of the pointers.
    if (storage_.use_count() > 1) storage_ = std::make_shared<Storage>(*storage_);
    return *storage_;
}

void ToneItemMap::changed() {
    // The last index built is kept, so that the next one can start from it instead of from
    // nothing. In a run of changes only the first finds an index to move, so before_ is not
    // overwritten by an empty one.
    if (index_) before_ = std::move(index_);
    index_.reset();
}

// The slot of `id`, or the free slot where it would go; the table is never full.
size_t ToneItemMap::slotOf(const Storage& s, std::string_view id) {
    // The table's size is a power of two, so the mask does the work of a remainder: with 16 slots
    // the mask is 15, and a search that passes slot 15 goes on at slot 0.
    const size_t mask = s.positions.size() - 1;
    for (size_t at = std::hash<std::string_view>{}(id) & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = s.positions[at];
        // A slot holds the list position plus one, which leaves 0 to mean free. The search must
        // end at a free slot when the id is absent, so a table without one would loop forever.
        if (slot == 0 || s.list[slot - 1].id == id) return at;
    }
}

// The table made anew for the list, at most half full.
void ToneItemMap::index(Storage& s) {
    // Seven items need 2 * 7 + 2 = 16 slots and fit the smallest table; ten need 22 and get 32.
    size_t size = 16;
    while (size < 2 * s.list.size() + 2) size *= 2;
    s.positions.assign(size, 0);
    for (size_t i = 0; i < s.list.size(); ++i) s.positions[slotOf(s, s.list[i].id)] = static_cast<std::uint32_t>(i + 1);
}

// The pointer leads into this map's list, so a caller that goes on to replace or erase the item
// must copy what it still needs first. Null means the id is unknown.
const ToneLibraryItem* ToneItemMap::find(const std::string& id) const {
    // A map that has held nothing has no table yet, and slotOf() cannot work on an empty one.
    if (storage_->positions.empty()) return nullptr;
    const std::uint32_t slot = storage_->positions[slotOf(*storage_, id)];
    return slot == 0 ? nullptr : &storage_->list[slot - 1];
}

// An item whose id is already present takes the old one's place in the list, and a new one goes to
// the end. The position returned lets the opening keep its search entries in step with the list.
size_t ToneItemMap::put(ToneLibraryItem item) {
    changed();
    Storage& s = own();
    // Done before the slot is looked up, because a new table moves the slots. The test counts the
    // item about to come in, so there is room for it; on a new map it makes the first table, of 16
    // slots.
    if (2 * (s.list.size() + 1) + 2 > s.positions.size()) index(s);
    const size_t at = slotOf(s, item.id);
    auto shared = std::make_shared<const ToneLibraryItem>(std::move(item));
    if (s.positions[at] != 0) {
        s.list.set(s.positions[at] - 1, std::move(shared));
        return s.positions[at] - 1;
    }
    s.list.push_back(std::move(shared));
    s.positions[at] = static_cast<std::uint32_t>(s.list.size());
    return s.list.size() - 1;
}

void ToneItemMap::erase(const std::string& id) {
    // Leaving before changed() keeps the search index of a map that did not change.
    if (!contains(id)) return;
    changed();
    Storage& s = own();
    const size_t position = s.positions[slotOf(s, id)] - 1;
    s.list.erase(position);
    index(s);  // the later items moved up by one
}

void ToneItemMap::prepareSearch() {
    if (index_) return;
    // Made from the previous index and the present list when there is one, otherwise from the list
    // alone.
    index_ = before_ ? std::make_shared<const ToneSearchIndex>(*before_, storage_->list)
                     : std::make_shared<const ToneSearchIndex>(storage_->list);
    before_.reset();
}

// The entries must stand in list order, entry i for the item at position i. They are used only for
// a map that has never had an index; if one stands, or an earlier one can be carried on, they are
// dropped.
void ToneItemMap::prepareSearch(std::vector<ToneSearchEntry> entries) {
    if (index_) return;
    if (before_) {
        prepareSearch();
        return;
    }
    index_ = std::make_shared<const ToneSearchIndex>(storage_->list, std::move(entries));
}

// A const map cannot keep what it builds, so without a prepared index each call builds another.
// Maps are therefore prepared before they are published.
std::shared_ptr<const ToneSearchIndex> ToneItemMap::searchIndex() const {
    if (index_) return index_;
    return before_ ? std::make_shared<const ToneSearchIndex>(*before_, storage_->list)
                   : std::make_shared<const ToneSearchIndex>(storage_->list);
}

// The first reason that applies is the one given, so an unreadable file is not also called
// unknown. A duplicate marked restoresCopy passes the second test but must still be of a known and
// compatible kind.
std::optional<std::string> ToneImportCandidate::blockReason() const {
    if (!analysis.sha256) return std::string("O arquivo não pôde ser lido.");
    if (duplicateId && !restoresCopy) return std::string("Já está na biblioteca.");
    if (analysis.kind == ToneFileKind::unknown) return std::string("Não é um NAM nem um IR.");
    if (analysis.compatibility() == ToneCompatibility::incompatible) return std::string("Incompatível com o motor atual.");
    return std::nullopt;
}

std::string toneText(ToneImportStatus value) {
    switch (value) {
        case ToneImportStatus::imported: return "ToneImportStatus.imported";
        case ToneImportStatus::duplicate: return "ToneImportStatus.duplicate";
        case ToneImportStatus::rejected: return "ToneImportStatus.rejected";
        case ToneImportStatus::failed: return "ToneImportStatus.failed";
    }
    // Reached only by a value outside the enum.
    return "ToneImportStatus.failed";
}

// ---------------------------------------------------------------------------------------------
// Opening

struct ToneLibrary::Opened {
    std::shared_ptr<Shared> shared;
    ToneItemMap items;
    ToneLibraryOpenReport report;
    bool catalogueChanged = false;
};

namespace {

// The date comes from a file that may have been edited by hand, so a missing or unreadable one
// gives the fallback instead of an error. A value that is not a string is turned into its JSON
// text first, since reading it as a string would throw.
ToneDateTime sidecarDate(const ToneLibraryStore::Json& sidecar, ToneDateTime fallback) {
    const auto* value = tone_json::find(sidecar, "importedAt");
    if (value == nullptr) return fallback;
    const std::string text = value->is_string() ? value->get<std::string>() : value->dump();
    ToneDateTime out;
    return ToneDateTime::tryParse(text, &out) ? out : fallback;
}

}  // namespace

// alive_ is a token whose value means nothing: tasks hold weak copies of it, and an answer that
// finds it expired must not touch the library.
ToneLibrary::ToneLibrary(Opened opened)
    : shared_(std::move(opened.shared)),
      items_(std::make_shared<const ToneItemMap>(std::move(opened.items))),
      report_(opened.report),
      openChangedCatalogue_(opened.catalogueChanged),
      analysisPool_(std::make_unique<QThreadPool>()),
      alive_(std::make_shared<const int>(0)) {
    analysisPool_->setMaxThreadCount(kAnalysisBatch);
}

ToneLibrary::~ToneLibrary() {
    alive_.reset();  // drops every answer still on its way
    analysisPool_.reset();  // waits for running analyses
}

// Everything up to the final post runs on a pool thread, and the library object is made only in
// the posted answer. An exception from any step is carried to done as a failure, so the caller
// gets one answer either way.
void ToneLibrary::open(const QString& root, ToneLibraryCollaborators collaborators,
                       ToneReply<std::shared_ptr<ToneLibrary>> done, Progress onProgress) {
    auto shared = std::make_shared<Shared>(root, std::move(collaborators));
    QThreadPool::globalInstance()->start([shared, done, onProgress] {
        auto opened = std::make_shared<Opened>();
        std::exception_ptr error;
        try {
            // This stands outside the inner try, so a failure to open or lock goes to done without
            // a call to close().
            shared->store.openAndLock();
            try {
                ToneLibraryStore& store = shared->store;
                ToneLibraryOpenReport report;
                report.stagingCleaned = store.cleanStaging();
                store.setAsideSpecialIndexFiles();
                // The sidecars are listed while the index is read: the reading waits on its parser
                // most of the time, and a folder of 80,000 files takes a while to list. Their ids
                // are kept as 32 bytes each, in small blocks: fresh memory is dear to touch.
                std::deque<PackedToneId> sidecars;
                const auto keepSidecar = [&sidecars](std::string_view id) { sidecars.push_back(packToneId(id)); };
                // Declared after sidecars and keepSidecar on purpose: if reading the index throws,
                // this future is destroyed first, and its destructor waits for the listing thread,
                // which still uses both.
                std::future<void> listing;
                try {
                    listing = std::async(std::launch::async, [&store, &keepSidecar] { store.forEachSidecarId(keepSidecar); });
                } catch (const std::system_error&) {
                }
                // Each item's copies are looked at as soon as it is read, on the threads that read
                // the records, several items at once: the stored copy (missing, or changed when its
                // length is not the recorded one) and the engine copy, whose conversion is due when
                // it is not the current one.
                Worker work(*shared, ToneItemMap());
                const ToneFolderFiles originals(store.originals());
                const ToneFolderFiles engineCopies(store.converted());
                constexpr std::uint8_t kConversionDue = 1;
                // Several threads run this at once, so its body writes to nothing but the item it
                // was given. Whether a conversion is due is returned as a note, and take() enters
                // it in the shared set.
                const auto prepare = [&originals, &engineCopies, &work](ToneLibraryItem& item) -> std::uint8_t {
                    const ToneFolderFiles::Found copy = originals.find(item.storedFileName);
                    if (!copy.exists) {
                        item.fileStatus = ToneItemFileStatus::missing;
                    } else if (copy.size != item.sizeBytes) {
                        item.fileStatus = ToneItemFileStatus::changed;
                    }
                    return work.conversionDue(item, engineCopies) ? kConversionDue : 0;
                };
                std::unordered_set<std::string> unconverted;
                // The search index's part of each item is made here too, while the records are read
                // on, rather than for the whole list once it is read.
                std::vector<ToneSearchEntry> searchEntries;
                // A later record with a known id replaces the earlier one at the same position.
                // Its conversion mark and search entry must be replaced with it, or they would
                // still describe the older record.
                const auto take = [&](ToneLibraryItem&& item, std::uint8_t note) {
                    if (note & kConversionDue) {
                        unconverted.insert(item.id);
                    } else if (!unconverted.empty()) {
                        unconverted.erase(item.id);  // an earlier record of the same id
                    }
                    const size_t at = work.items.put(std::move(item));
                    if (at >= searchEntries.size()) searchEntries.resize(at + 1);
                    searchEntries[at] = ToneSearchEntry::of(work.items.list().ref(at));
                };
                // How far the index has been read, in thousandths, each change told once.
                int told = -1;
                const auto progressed = [&told, &shared, onProgress](qint64 read, qint64 total) {
                    if (!onProgress || total <= 0) return;
                    // Reading 300 of 1,200 gives 250. A value no higher than the last one told is
                    // dropped, so progress does not run backwards if the reading starts again.
                    const int now = static_cast<int>(std::min<qint64>(1000, read * 1000 / total));
                    if (now <= told) return;
                    told = now;
                    post(shared->collaborators.beforeAnswer, [onProgress, now] { onProgress(now, 1000); });
                };
                // Straight into the map as they are read: the items are never held twice.
                const auto load = store.loadIndex(
                    [&] {
                        // The three are emptied together, because the entries match the map by
                        // position and the set matches it by id; anything left from an abandoned
                        // reading would belong to no item.
                        work.items = ToneItemMap();
                        unconverted.clear();
                        searchEntries.clear();
                    },
                    prepare, take, progressed);
                report.indexSource = load.source;
                report.unreadable = load.unreadable;

                // get() waits for the listing and throws again whatever it threw. An invalid
                // future means that no thread could be started, and the folder is then listed here
                // instead.
                if (listing.valid()) {
                    listing.get();
                } else {
                    store.forEachSidecarId(keepSidecar);
                }
                // The ids the index gave, packed and sorted: looking each sidecar up there costs
                // far less than a look-up in the map, which reaches into an item each time.
                std::vector<PackedToneId> indexed;
                indexed.reserve(work.items.size());
                for (const ToneLibraryItem& item : work.items.list()) {
                    indexed.push_back(packToneId(item.id));
                    report.missingCopies += item.fileStatus == ToneItemFileStatus::missing ? 1 : 0;
                }
                std::sort(indexed.begin(), indexed.end());
                // A sidecar whose id the index lacks belongs to an item the index lost. The item
                // is rebuilt only when its stored copy is a regular file whose hash still equals
                // the id; otherwise the sidecar is passed over and its files stay where they are.
                for (const PackedToneId& packed : sidecars) {
                    if (std::binary_search(indexed.begin(), indexed.end(), packed)) continue;
                    const std::string id = unpackToneId(packed);
                    const auto sidecar = store.readSidecar(id);
                    if (!sidecar) continue;
                    const auto storedName = tone_json::optionalText(*sidecar, "storedFileName");
                    // A sidecar is a file anyone can edit: it may only name its own stored copy.
                    if (!storedName || (*storedName != id + ".nam" && *storedName != id + ".wav")) continue;
                    const QString path = store.storedFile(q(*storedName));
                    if (!tavrixIsRegularFile(path) || ToneLibraryStore::hashFile(path) != id) continue;
                    ToneAnalysis analysis = shared->collaborators.analyze(path);
                    const ToneDateTime now = ToneDateTime::now();
                    // Apart from the checked stored name, only the original name, the source path
                    // and the import date come from the sidecar. Kind and analysis are made again
                    // from the file, and edits such as tags, notes or a chosen display name do not
                    // come back.
                    ToneLibraryItem item;
                    item.id = id;
                    item.kind = analysis.kind;
                    item.originalFileName = tone_json::optionalText(*sidecar, "originalFileName").value_or(*storedName);
                    item.displayName = _defaultDisplayName(item.originalFileName, id);
                    item.sourcePath = tone_json::text(*sidecar, "sourcePath");
                    item.storedFileName = *storedName;
                    item.sizeBytes = QFileInfo(path).size();
                    item.importedAt = sidecarDate(*sidecar, now);
                    item.updatedAt = now;
                    item.analysis = std::move(analysis);
                    item.analyzerVersion = kAnalyzerVersion;
                    // The same two steps as for an indexed record, so a rebuilt item also gets its
                    // file status, conversion mark and search entry. The count of missing copies
                    // is repeated because the loop above saw only the indexed items.
                    const std::uint8_t note = prepare(item);
                    report.missingCopies += item.fileStatus == ToneItemFileStatus::missing ? 1 : 0;
                    take(std::move(item), note);
                    ++report.rebuilt;
                }

                const int converted = work._ensureConversions(&unconverted);
                // The index is written when items were rebuilt or converted, or when it had to be
                // read from the backup. Otherwise opening writes no index here.
                if (report.rebuilt > 0 || converted > 0 || report.indexSource == ToneIndexSource::backup) work._save();
                opened->shared = shared;
                opened->items = std::move(work.items);
                opened->items.prepareSearch(std::move(searchEntries));
                opened->report = report;
                opened->catalogueChanged = work.catalogueChanged;
            } catch (...) {
                // Closed before the failure is posted, so a caller who tries the same folder again
                // on that answer does not meet the lock of this attempt.
                shared->store.close();
                throw;
            }
        } catch (...) {
            error = std::current_exception();
        }
        // When nobody is left to take the answer, dropping it drops the store and so the lock.
        post(shared->collaborators.beforeAnswer, [opened, error, done] {
            if (error) {
                done(ToneResult<std::shared_ptr<ToneLibrary>>::failure(error));
                return;
            }
            std::shared_ptr<ToneLibrary> library(new ToneLibrary(std::move(*opened)));
            done(ToneResult<std::shared_ptr<ToneLibrary>>::success(std::move(library)));
        });
    });
}

// "Crunch.v2.nam" gives "Crunch.v2", since only the part from the last dot goes. ".nam" leaves
// nothing, and the first 12 digits of the id serve as the name.
std::string ToneLibrary::_defaultDisplayName(const std::string& fileNameOrPath, const std::string& id) {
    QString base = q(lastComponent(fileNameOrPath));
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) base.truncate(dot);
    const QString trimmed = base.trimmed();
    if (trimmed.isEmpty()) return id.substr(0, 12);
    return trimmed.toStdString();
}

// ---------------------------------------------------------------------------------------------
// The queue

template <class T>
void ToneLibrary::answerLater(ToneReply<T> done, ToneResult<T> result) {
    // Posted instead of called, so done does not run inside the very call that was given it. The
    // token drops the answer if the library goes first.
    post(shared_->collaborators.beforeAnswer, std::weak_ptr<const int>(alive_),
         [done = std::move(done), result = std::move(result)] {
        if (done) done(result);
    });
}

// Queues an action whose result goes to done. The action may change only its Worker's map, which
// replaces items_ when the answer is delivered. An exception becomes a failed result and does not
// stop the queue. Since running_ stays set until that answer, two actions cannot overlap and
// overwrite each other's map.
template <class T>
void ToneLibrary::_serial(std::function<T(Worker&)> action, ToneReply<T> done) {
    if (closeRequested_) {
        answerLater(std::move(done), ToneResult<T>::failure(std::make_exception_ptr(
                                         std::logic_error("the tone library is closed"))));
        return;
    }
    queue_.push_back([this, action = std::move(action), done = std::move(done)] {
        const std::weak_ptr<const int> alive = alive_;
        std::shared_ptr<Shared> shared = shared_;
        // Taken when the action's turn comes, not when it was queued, so it includes what the
        // actions before it changed.
        std::shared_ptr<const ToneItemMap> snapshot = items_;
        QThreadPool::globalInstance()->start([this, alive, shared, snapshot, action, done] {
            Worker work(*shared, *snapshot);
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value.emplace(action(work));
            } catch (...) {
                error = std::current_exception();
            }
            // Outside the try, because the map is published after a failure too. Building the
            // index here spares the first search on the new map from doing it.
            work.items.prepareSearch();
            auto items = std::make_shared<const ToneItemMap>(std::move(work.items));
            const bool changed = work.catalogueChanged;
            post(shared->collaborators.beforeAnswer, alive, [this, items, value, error, done, changed] {
                // Whatever the action changed before failing stays (a commit keeps its imports).
                items_ = items;
                // done waits for the catalogue, so a caller who reads the catalogue on this answer
                // finds the change in it.
                afterCatalogue(changed, [this, value, error, done] {
                    // Cleared before done, so a request made inside done can start the queue at
                    // once. The startNext() below then finds running_ set and returns.
                    running_ = false;
                    if (done) done(error ? ToneResult<T>::failure(error) : ToneResult<T>::success(*value));
                    startNext();
                });
            });
        });
    });
    if (!running_) startNext();
}

void ToneLibrary::keepCatalogueCurrent(std::shared_ptr<ToneLibraryIrSource> catalogue) {
    catalogue_ = std::move(catalogue);
    // A change made during opening came before there was a catalogue to refresh, so it is made
    // good here.
    if (catalogue_ && openChangedCatalogue_) catalogue_->warmUp({});
}

void ToneLibrary::afterCatalogue(bool changed, std::function<void()> then) {
    // With nothing changed, or no catalogue to refresh, the answer goes on within the same call.
    if (!changed || !catalogue_) return then();
    // The catalogue is held here, so its listing always answers; the library may be gone by then.
    catalogue_->warmUp([alive = std::weak_ptr<const int>(alive_), then = std::move(then)] {
        if (alive.lock()) then();
    });
}

// Requests are served in the order they came. running_ is set before the step is called, because
// the step only hands its work to the pool and returns long before that work ends.
void ToneLibrary::startNext() {
    if (running_ || queue_.empty()) return;
    running_ = true;
    auto next = std::move(queue_.front());
    queue_.pop_front();
    next();
}

// ---------------------------------------------------------------------------------------------
// Lookups

void ToneLibrary::setSaveStepObserver(std::function<void(ToneIndexSaveStep)> observer) {
    shared_->store.onSaveStep = std::move(observer);
}

QString ToneLibrary::rootPath() const { return shared_->store.root(); }

QString ToneLibrary::storedPath(const ToneLibraryItem& item) const {
    return shared_->store.storedFile(q(item.storedFileName));
}

// A copy, so the caller's item outlives the map, which the next action replaces.
std::optional<ToneLibraryItem> ToneLibrary::byId(const std::string& id) const {
    const ToneLibraryItem* item = items_->find(id);
    return item ? std::optional<ToneLibraryItem>(*item) : std::nullopt;
}

ToneItems ToneLibrary::items() const { return search(ToneLibraryQuery{}); }

ToneItems ToneLibrary::search(const ToneLibraryQuery& query) const {
    // The index and the list must come from the same map, since an index describes the list it was
    // built for.
    return items_->list().picked(items_->searchIndex()->find(items_->list(), query));
}

namespace {

// Values come out in the order they first appear. The comparison is exact, so "Clean" and "clean"
// count as two.
std::vector<std::string> distinct(const ToneItems& items,
                                  const std::function<void(const ToneLibraryItem&, std::vector<std::string>&)>& take) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::vector<std::string> values;
    for (const ToneLibraryItem& item : items) {
        values.clear();
        take(item, values);
        for (std::string& value : values) {
            // insert() puts its own copy in seen, so the value can then be moved into out.
            if (seen.insert(value).second) out.push_back(std::move(value));
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> ToneLibrary::allTags() const {
    return distinct(items_->list(), [](const ToneLibraryItem& i, auto& out) { out = i.tags; });
}

std::vector<std::string> ToneLibrary::allStyles() const {
    return distinct(items_->list(), [](const ToneLibraryItem& i, auto& out) {
        if (i.style) out.push_back(*i.style);
    });
}

std::vector<std::string> ToneLibrary::allCollections() const {
    return distinct(items_->list(), [](const ToneLibraryItem& i, auto& out) { out = i.collections; });
}

// ---------------------------------------------------------------------------------------------
// Import (the preview, which copies nothing, is in tone_library_preview.cpp)

void ToneLibrary::commit(std::vector<ToneImportCandidate> candidates, bool allowIncompatible,
                         ToneReply<std::vector<ToneImportOutcome>> done, Progress onProgress) {
    // Taken on the calling thread for the progress posts, which are dropped like the answers once
    // the library is gone.
    const std::weak_ptr<const int> alive = alive_;
    auto list = std::make_shared<const std::vector<ToneImportCandidate>>(std::move(candidates));
    _serial<std::vector<ToneImportOutcome>>(
        [list, allowIncompatible, alive, onProgress](Worker& work) {
            std::vector<ToneImportOutcome> outcomes;
            int sinceSave = 0;
            const int total = static_cast<int>(list->size());
            for (int i = 0; i < total; ++i) {
                // The outcomes keep the order of the candidates, one for each, so a caller can
                // match them by position.
                outcomes.push_back(work._importOne((*list)[static_cast<size_t>(i)], allowIncompatible));
                // Duplicates, rejections and failures do not move the counter, so a commit that
                // imports nothing saves nothing.
                if (outcomes.back().status == ToneImportStatus::imported && ++sinceSave == kSaveEvery) {
                    work._save();
                    sinceSave = 0;
                }
                if (onProgress)
                    post(work.fns.beforeAnswer, alive, [onProgress, i, total] { onProgress(i + 1, total); });
            }
            if (sinceSave > 0) work._save();
            return outcomes;
        },
        std::move(done));
}

// ---------------------------------------------------------------------------------------------
// Entries

namespace {

// Thrown inside an action, this is caught by _serial and reaches the caller as a failed result.
[[noreturn]] void notFound() { throw ToneLibraryException("Item não encontrado."); }

// Text made only of blanks counts as none, which is how setNotes() and setStyle() clear their
// field.
std::optional<std::string> trimmedOrNone(const std::string& text) {
    const QString trimmed = q(text).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toStdString();
}

}  // namespace

// The common path of the single-item edits. The edit runs on a copy of the item as it stands when
// its turn comes, so edits queued one after another build on each other instead of starting from
// the same old state.
void ToneLibrary::_update(const std::string& id, std::function<void(ToneLibraryItem&)> edit,
                          ToneReply<ToneLibraryItem> done) {
    _serial<ToneLibraryItem>(
        [id, edit = std::move(edit)](Worker& work) {
            const ToneLibraryItem* current = work.items.find(id);
            if (current == nullptr) notFound();
            ToneLibraryItem copy = *current;
            edit(copy);
            copy.updatedAt = ToneDateTime::now();
            // Saved before it replaces the item, so an edit whose save fails changes nothing.
            ToneItemMap next = work.items;
            next.put(copy);
            // Compared while work.items still holds the old item, because current points into it.
            // Only a new display name asks for a catalogue refresh; favourites, notes and labels
            // do not.
            work.catalogueChanged = copy.displayName != current->displayName;
            work.store.saveIndex(next.list());
            work.items = std::move(next);
            return copy;
        },
        std::move(done));
}

void ToneLibrary::setFavorite(const std::string& id, bool value, ToneReply<ToneLibraryItem> done) {
    _update(id, [value](ToneLibraryItem& item) { item.favorite = value; }, std::move(done));
}

void ToneLibrary::rename(const std::string& id, const std::string& name, ToneReply<ToneLibraryItem> done) {
    // The name is checked before anything is queued, so a bad one is answered without waiting for
    // earlier requests and leaves the item alone.
    const ToneNameCheck check = toneCleanDisplayName(name);
    if (!check.name) {
        answerLater(std::move(done),
                    ToneResult<ToneLibraryItem>::failure(std::make_exception_ptr(ToneLibraryException(*check.error))));
        return;
    }
    _update(id, [cleaned = *check.name](ToneLibraryItem& item) { item.displayName = cleaned; }, std::move(done));
}

void ToneLibrary::setNotes(const std::string& id, const std::string& text, ToneReply<ToneLibraryItem> done) {
    _update(id, [value = trimmedOrNone(text)](ToneLibraryItem& item) { item.notes = value; }, std::move(done));
}

void ToneLibrary::setStyle(const std::string& id, const std::string& text, ToneReply<ToneLibraryItem> done) {
    _update(id, [value = trimmedOrNone(text)](ToneLibraryItem& item) { item.style = value; }, std::move(done));
}

void ToneLibrary::setTags(const std::string& id, const std::vector<std::string>& tags, ToneReply<ToneLibraryItem> done) {
    _update(id, [tags](ToneLibraryItem& item) { item.tags = toneNormalizeLabels(tags); }, std::move(done));
}

// The name is added to the collections the item has when the action runs, so two additions in a
// row both stay.
void ToneLibrary::addToCollection(const std::string& id, const std::string& name, ToneReply<ToneLibraryItem> done) {
    _update(
        id,
        [name](ToneLibraryItem& item) {
            std::vector<std::string> labels = item.collections;
            labels.push_back(name);
            item.collections = toneNormalizeLabels(labels);
        },
        std::move(done));
}

void ToneLibrary::removeFromCollection(const std::string& id, const std::string& name,
                                       ToneReply<ToneLibraryItem> done) {
    // The name is trimmed and compared without regard to case, so " Clean " removes both "clean"
    // and "CLEAN". Stored names are lower-cased for the comparison but not trimmed.
    const QString key = q(name).trimmed().toLower();
    _update(
        id,
        [key](ToneLibraryItem& item) {
            std::vector<std::string> kept;
            for (const std::string& collection : item.collections) {
                if (q(collection).toLower() != key) kept.push_back(collection);
            }
            item.collections = std::move(kept);
        },
        std::move(done));
}

// An item's id is the hash of its stored copy, so hashing the file again tells whether it changed.
// This reads each file whole, and so finds a change that kept the length, which the size test
// during opening cannot see.
void ToneLibrary::verifyIntegrity(ToneReply<IntegrityCounts> done) {
    _serial<IntegrityCounts>(
        [](Worker& work) {
            int ok = 0, missing = 0, changed = 0;
            // The loop walks a copy of the list, because put() changes work.items on each round.
            const ToneItems snapshot = work.items.list();
            for (const ToneLibraryItem& item : snapshot) {
                ToneItemFileStatus status = ToneItemFileStatus::missing;
                const QString path = work.storedPath(item);
                if (QFileInfo::exists(path)) {
                    status = ToneLibraryStore::hashFile(path) == item.id ? ToneItemFileStatus::ok : ToneItemFileStatus::changed;
                }
                (status == ToneItemFileStatus::ok ? ok : status == ToneItemFileStatus::missing ? missing : changed)++;
                ToneLibraryItemChanges changes;
                changes.fileStatus = status;
                if (item.conversion) {
                    // An engine copy that is gone or whose hash differs loses its conversion
                    // entry, which leaves the item for _ensureConversions() below to convert
                    // again.
                    const QString copy = work.store.convertedFile(q(item.conversion->fileName));
                    if (!tavrixIsRegularFile(copy) || ToneLibraryStore::hashFile(copy) != item.conversion->sha256)
                        changes.conversion = std::optional<ToneIrConversion>();
                }
                work.items.put(item.copyWith(changes));
            }
            if (work._ensureConversions() > 0) work._save();
            return IntegrityCounts{{ToneItemFileStatus::ok, ok},
                                   {ToneItemFileStatus::missing, missing},
                                   {ToneItemFileStatus::changed, changed}};
        },
        std::move(done));
}

void ToneLibrary::reanalyze(const std::string& id, ToneReply<ToneLibraryItem> done) {
    _serial<ToneLibraryItem>(
        [id](Worker& work) {
            const ToneLibraryItem* found = work.items.find(id);
            if (found == nullptr) notFound();
            // Copied, because the steps below may replace the item that found points to.
            const ToneLibraryItem current = *found;
            if (current.fileStatus == ToneItemFileStatus::missing)
                throw ToneLibraryException("A cópia guardada não foi encontrada. Importe o arquivo de novo.");
            ToneLibraryItemChanges changes;
            changes.analysis = work.fns.analyze(work.storedPath(current));
            changes.analyzerVersion = std::string(kAnalyzerVersion);
            changes.updatedAt = ToneDateTime::now();
            // For other kinds the field is left unset, and copyWith() then keeps what the item
            // had.
            if (current.kind == ToneFileKind::impulseResponse) changes.conversion = work._convertIr(id);
            ToneLibraryItem copy = current.copyWith(changes);
            work.items.put(copy);
            work._save();
            return copy;
        },
        std::move(done));
}

void ToneLibrary::reanalyzeOutdated(const std::string& profileId, ToneReply<int> done) {
    _serial<int>(
        [profileId](Worker& work) {
            int count = 0;
            const ToneItems snapshot = work.items.list();
            for (const ToneLibraryItem& item : snapshot) {
                if (item.fileStatus != ToneItemFileStatus::ok) continue;
                // An item is passed over only when both agree: a new analyzer or another engine
                // profile is enough to make its analysis outdated. Items whose copy is missing or
                // changed were already left out above.
                if (item.analyzerVersion == kAnalyzerVersion && item.analysis.engineProfileId == profileId) continue;
                ToneLibraryItemChanges changes;
                changes.analysis = work.fns.analyze(work.storedPath(item));
                changes.analyzerVersion = std::string(kAnalyzerVersion);
                changes.updatedAt = ToneDateTime::now();
                work.items.put(item.copyWith(changes));
                ++count;
            }
            // One save covers the whole run, and there is none when nothing was outdated.
            if (count > 0) work._save();
            return count;
        },
        std::move(done));
}

// The files are not deleted but moved to the store's folder for removed files, under a name made
// of a time stamp, the folder they came from and their own name. Stored and converted copies thus
// stay apart there.
void ToneLibrary::remove(const std::string& id, ToneReply<ToneNothing> done) {
    _serial<ToneNothing>(
        [id](Worker& work) {
            const ToneLibraryItem* found = work.items.find(id);
            if (found == nullptr) notFound();
            std::string stamp;
            for (const char c : ToneDateTime::now().toIso()) {
                // Keeps the first 14 digits of the ISO text, the date and time down to the second,
                // without the separators.
                if (c >= '0' && c <= '9' && stamp.size() < 14) stamp.push_back(c);
            }
            struct Move {
                QString file;
                const char* folder;
                QString name;
            };
            // The sidecar must go along with the stored copy: if both stayed, the next opening
            // would find an id the index lacks and rebuild the item.
            std::vector<Move> moves{{work.storedPath(*found), "originais", q(found->storedFileName)},
                                    {work.store.sidecarFile(id), "originais", q(id + ".json")}};
            if (found->conversion)
                moves.push_back({work.store.convertedFile(q(found->conversion->fileName)), "convertidos",
                                 q(found->conversion->fileName)});
            // Set before the first move, because the flag is read even when the action fails, and
            // by then some files may already be gone.
            work.catalogueChanged = true;
            for (const Move& move : moves) {
                const QFileInfo info(move.file);
                // exists() follows links and is false for one whose target is gone, so the second
                // test makes sure that such a link is moved too. A file that is not there is no
                // error.
                if (!info.exists() && !info.isSymLink()) continue;
                ToneLibraryStore::replace(move.file, work.store.removed() + QLatin1Char('/') + q(stamp) +
                                                         QLatin1Char('_') + QLatin1String(move.folder) +
                                                         QLatin1Char('_') + move.name);
            }
            // Only after the moves, so a move that throws leaves the item listed. found points to
            // nothing usable from here on.
            work.items.erase(id);
            work._save();
            return ToneNothing{};
        },
        std::move(done));
}

void ToneLibrary::close(ToneReply<ToneNothing> done) {
    _serial<ToneNothing>(
        [](Worker& work) {
            work.store.close();
            return ToneNothing{};
        },
        [this, done = std::move(done)](ToneResult<ToneNothing> result) {
            closed_ = true;
            if (done) done(std::move(result));
        });
    // Set after the close is queued, since _serial would otherwise refuse the close itself.
    // Requests already waiting still run before it, and a second close is answered with a failure.
    closeRequested_ = true;
}

}  // namespace tavrix
