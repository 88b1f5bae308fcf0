#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include "core/files/regular_file.h"
#include "core/logging/tavrix_console_log.h"
#include "core/queue/serial_queue.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tavrix {

// Changed on the UI thread only; the lock keeps a stray reader elsewhere from seeing a half-made map.
struct ToneLibraryIrSource::State {
    explicit State(ToneLibraryIrSource::RootResolver r) : resolver(std::move(r)) {}

    const ToneLibraryIrSource::RootResolver resolver;
    mutable std::mutex mutex;
    QHash<QString, QString> names;
    QHash<QString, LibraryNamEntry> nams;
    // [UI thread] The index file of the last listing that could read neither it nor its backup;
    // empty while the library reads (or does not exist).
    QString unreadableIndex;
    std::atomic<int> outstanding{0};  // listings posted whose answer has not been delivered or dropped
};

namespace {

const QString kPrefix = QStringLiteral("lib:");

using State = ToneLibraryIrSource::State;

bool isLowerHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

// What the listings look at in an item; the rest of the record is dropped as soon as it is read,
// so a listing holds a few texts per item rather than the library.
struct CatalogueItem {
    std::string id;
    ToneFileKind kind = ToneFileKind::unknown;
    std::string displayName;
    std::string storedFileName;
    std::optional<std::string> convertedFileName;  // the conversion record's file, when there is one
    ToneCompatibility verdict = ToneCompatibility::notVerified;
    ToneVerificationLevel verification = ToneVerificationLevel::none;
    bool includesCabinet = false;
};

// The items of the index under `root` (main, else backup); none when neither file exists.
struct ItemsRead {
    std::optional<std::vector<CatalogueItem>> items;
    QString unreadableFile;  // the index, when it or its backup exists but neither reads
};

CatalogueItem catalogueItemOf(ToneLibraryItem&& item) {
    CatalogueItem kept;
    kept.id = std::move(item.id);
    kept.kind = item.kind;
    kept.displayName = std::move(item.displayName);
    kept.storedFileName = std::move(item.storedFileName);
    if (item.conversion) kept.convertedFileName = std::move(item.conversion->fileName);
    kept.verdict = item.analysis.compatibility();
    kept.verification = item.analysis.verification;
    kept.includesCabinet = item.analysis.nam && item.analysis.nam->includesCabinet.value_or(false);
    return kept;
}

bool indexExists(const ToneLibraryStore& store) {
    return QFileInfo::exists(store.indexFile()) || QFileInfo::exists(store.backupFile());
}

ItemsRead readItems(const QString& root) {
    const ToneLibraryStore store(root);
    if (!indexExists(store)) return {};
    std::vector<CatalogueItem> items;
    const auto load = store.loadIndex([&items] { items.clear(); },
                                      [&items](ToneLibraryItem&& item) { items.push_back(catalogueItemOf(std::move(item))); });
    ItemsRead read;
    if (load.source == ToneIndexSource::none) read.unreadableFile = store.indexFile();
    read.items = std::move(items);
    return read;
}

template <class Entry>
struct Listing {
    std::vector<Entry> entries;
    QString unreadableFile;
};

// Sorted by the lower-cased names, compared code unit by code unit.
template <class Entry>
void sortByLowerName(std::vector<Entry>& entries) {
    std::vector<std::pair<QString, Entry>> keyed;
    keyed.reserve(entries.size());
    for (Entry& e : entries) keyed.emplace_back(e.displayName.toLower(), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return QString::compare(a.first, b.first) < 0; });
    entries.clear();
    for (auto& [key, e] : keyed) entries.push_back(std::move(e));
}

// The item as the impulse responses' listing gives it; none when it is not one the engine can load.
std::optional<LibraryIrEntry> usableIr(const ToneLibraryStore& store, const CatalogueItem& item) {
    if (item.kind != ToneFileKind::impulseResponse || !item.convertedFileName) return std::nullopt;
    if (item.verdict == ToneCompatibility::incompatible) return std::nullopt;
    if (!tavrixIsRegularFile(store.convertedFile(QString::fromStdString(*item.convertedFileName)))) return std::nullopt;
    return LibraryIrEntry{kPrefix + QString::fromStdString(item.id), QString::fromStdString(item.displayName)};
}

// The item as the models' listing gives it; none when it is not one the engine can load.
std::optional<LibraryNamEntry> usableNam(const ToneLibraryStore& store, const CatalogueItem& item) {
    if (item.kind != ToneFileKind::nam || item.verification != ToneVerificationLevel::engine) return std::nullopt;
    if (item.verdict != ToneCompatibility::compatible && item.verdict != ToneCompatibility::compatibleWithLimits)
        return std::nullopt;
    const QString stored = store.storedFile(QString::fromStdString(item.storedFileName));
    if (!tavrixIsRegularFile(stored)) return std::nullopt;
    return LibraryNamEntry{kPrefix + QString::fromStdString(item.id), QString::fromStdString(item.displayName),
                           QFileInfo(stored).absoluteFilePath(), item.includesCabinet};
}

Listing<LibraryIrEntry> irsOf(const QString& root, const ItemsRead& read) {
    Listing<LibraryIrEntry> listing;
    listing.unreadableFile = read.unreadableFile;
    const auto& items = read.items;
    if (!items) return listing;
    const ToneLibraryStore store(root);
    for (const CatalogueItem& item : *items) {
        if (auto entry = usableIr(store, item)) listing.entries.push_back(std::move(*entry));
    }
    sortByLowerName(listing.entries);
    return listing;
}

Listing<LibraryNamEntry> namsOf(const QString& root, const ItemsRead& read) {
    Listing<LibraryNamEntry> listing;
    listing.unreadableFile = read.unreadableFile;
    const auto& items = read.items;
    if (!items) return listing;
    const ToneLibraryStore store(root);
    for (const CatalogueItem& item : *items) {
        if (auto entry = usableNam(store, item)) listing.entries.push_back(std::move(*entry));
    }
    sortByLowerName(listing.entries);
    return listing;
}

Listing<LibraryIrEntry> listIrs(const QString& root) { return irsOf(root, readItems(root)); }

Listing<LibraryNamEntry> listNams(const QString& root) { return namsOf(root, readItems(root)); }

// Both listings from one reading of the index, which is most of a listing's time. The models'
// listing may still fail on its own, as a listing of its own could: the model cache then stays.
struct BothListings {
    Listing<LibraryIrEntry> irs;
    std::optional<Listing<LibraryNamEntry>> nams;
};

BothListings listBoth(const QString& root) {
    const ItemsRead read = readItems(root);
    BothListings both;
    both.irs = irsOf(root, read);
    try {
        both.nams = namsOf(root, read);
    } catch (...) {
    }
    return both;
}

// What the index says of a few items, found by their ids.
struct ItemsFound {
    std::vector<LibraryIrEntry> irs;
    std::vector<LibraryNamEntry> nams;
};

// Reads through only the records whose text holds one of `digits` (the ids without their prefix),
// the last record of an id standing as in a listing. The rest go unread: a start that needs two
// items of a library of a hundred thousand waits for the split of the file, not for its reading.
ItemsFound findItems(const QString& root, const std::vector<std::string>& digits) {
    ItemsFound out;
    const ToneLibraryStore store(root);
    if (digits.empty() || !indexExists(store)) return out;
    std::vector<std::string> quoted;
    for (const std::string& d : digits) quoted.push_back('"' + d + '"');
    std::vector<std::optional<CatalogueItem>> found(digits.size());
    store.loadIndex([&found] { std::fill(found.begin(), found.end(), std::nullopt); }, {},
                    [&](ToneLibraryItem&& item, std::uint8_t) {
                        const auto at = std::find(digits.begin(), digits.end(), item.id);
                        if (at != digits.end()) found[static_cast<size_t>(at - digits.begin())] = catalogueItemOf(std::move(item));
                    },
                    {},
                    [&quoted](std::string_view record) {
                        return std::any_of(quoted.begin(), quoted.end(),
                                           [record](const std::string& q) { return record.find(q) != std::string_view::npos; });
                    });
    for (const auto& item : found) {
        if (!item) continue;
        if (auto ir = usableIr(store, *item)) out.irs.push_back(std::move(*ir));
        if (auto nam = usableNam(store, *item)) out.nams.push_back(std::move(*nam));
    }
    return out;
}

// [UI thread] Records what a listing found; the line is written when the library turns
// unreadable, not on every listing that finds it so.
void noteReadable(State& state, const QString& unreadableFile) {
    QString& current = state.unreadableIndex;
    if (!unreadableFile.isEmpty() && unreadableFile != current) {
        tavrixConsoleLog(QStringLiteral("TAVRIX BIBLIOTECA: não foi possível ler %1 nem seu .bak; "
                                        "a biblioteca fica fora dos seletores")
                             .arg(unreadableFile));
    }
    current = unreadableFile;
}

// [UI thread] What a delivered listing changes.
void takeIrs(State& c, Listing<LibraryIrEntry>& listing) {
    noteReadable(c, listing.unreadableFile);
    std::lock_guard lock(c.mutex);
    for (const LibraryIrEntry& e : listing.entries) c.names.insert(e.id, e.displayName);
}

void takeNams(State& c, Listing<LibraryNamEntry>& listing) {
    noteReadable(c, listing.unreadableFile);
    std::lock_guard lock(c.mutex);
    c.nams.clear();
    for (const LibraryNamEntry& e : listing.entries) {
        c.names.insert(e.id, e.displayName);
        c.nams.insert(e.id, e);
    }
}

// [UI thread] What a lookup found joins the caches; what it did not find is left to the listings.
void takeFound(State& c, const ItemsFound& found) {
    std::lock_guard lock(c.mutex);
    for (const LibraryIrEntry& e : found.irs) c.names.insert(e.id, e.displayName);
    for (const LibraryNamEntry& e : found.nams) {
        c.names.insert(e.id, e.displayName);
        c.nams.insert(e.id, e);
    }
}

// Runs `work` on `worker` and hands its result (or its error) to the UI thread while the source's
// state lives.
template <class Result>
void runListing(SerialQueue& worker, const std::shared_ptr<State>& state, std::function<Result()> work,
                std::function<void(State&, Result)> onResult, ToneLibraryIrSource::Failed failed) {
    ++state->outstanding;
    worker.post([alive = std::weak_ptr<State>(state), work = std::move(work), onResult = std::move(onResult),
                 failed = std::move(failed)] {
        std::function<void(State&)> answer;
        try {
            answer = [result = work(), onResult](State& s) mutable { onResult(s, std::move(result)); };
        } catch (const std::exception& e) {
            answer = [error = QString::fromUtf8(e.what()), failed](State&) {
                if (failed) failed(error);
            };
        } catch (...) {
            answer = [failed](State&) {
                if (failed) failed(QStringLiteral("erro desconhecido"));
            };
        }
        QObject* app = QCoreApplication::instance();
        if (!app) {
            if (const auto s = alive.lock()) --s->outstanding;
            return;
        }
        QMetaObject::invokeMethod(
            app,
            [alive, answer = std::move(answer)] {
                const auto s = alive.lock();
                if (!s) return;
                answer(*s);
                --s->outstanding;  // after the answer, which may have asked for more
            },
            Qt::QueuedConnection);
    });
}

}  // namespace

const Provider<ToneLibraryIrSource> toneLibraryIrSourceProvider(
    "toneLibraryIrSourceProvider", ProviderLifetime::keepAlive,
    // Worked out once here: the root is also asked on file queues, and the folder does not move
    // while the app runs.
    [](ProviderRef&) { return std::make_shared<ToneLibraryIrSource>(ToneLibraryLocation::defaultRoot()); });

ToneLibraryIrSource::ToneLibraryIrSource(std::optional<QString> root)
    : ToneLibraryIrSource(RootResolver([root = std::move(root)] { return root; })) {}

ToneLibraryIrSource::ToneLibraryIrSource(RootResolver resolver)
    : state_(std::make_shared<State>(std::move(resolver))),
      worker_(std::make_unique<SerialQueue>("tone_library_catalogue")) {}

ToneLibraryIrSource::~ToneLibraryIrSource() { worker_.reset(); }

std::optional<QString> ToneLibraryIrSource::root() const {
    if (!state_->resolver) return std::nullopt;
    return state_->resolver();
}

bool ToneLibraryIrSource::isLibraryId(const std::optional<QString>& id) {
    if (!id || id->size() != kPrefix.size() + 64 || !id->startsWith(kPrefix)) return false;
    for (qsizetype i = kPrefix.size(); i < id->size(); ++i) {
        if (!isLowerHex(id->at(i))) return false;
    }
    return true;
}

void ToneLibraryIrSource::usableIrs(IrsDelivered done, Failed failed) {
    const auto base = root();
    if (!base) {
        if (done) done({});
        return;
    }
    runListing<Listing<LibraryIrEntry>>(
        *worker_, state_, [base = *base] { return listIrs(base); },
        [done = std::move(done)](State& state, Listing<LibraryIrEntry> listing) {
            takeIrs(state, listing);
            if (done) done(std::move(listing.entries));
        },
        std::move(failed));
}

void ToneLibraryIrSource::usableNams(NamsDelivered done, Failed failed) {
    const auto base = root();
    if (!base) {
        if (done) done({});
        return;
    }
    runListing<Listing<LibraryNamEntry>>(
        *worker_, state_, [base = *base] { return listNams(base); },
        [done = std::move(done)](State& state, Listing<LibraryNamEntry> listing) {
            takeNams(state, listing);
            if (done) done(std::move(listing.entries));
        },
        std::move(failed));
}

void ToneLibraryIrSource::nameFor(const QString& id, NameDelivered done, Failed failed) {
    if (auto name = cachedName(id)) {
        if (done) done(std::move(name));
        return;
    }
    usableIrs(
        [this, id, done](std::vector<LibraryIrEntry>) {
            if (done) done(cachedName(id));
        },
        std::move(failed));
}

std::optional<QString> ToneLibraryIrSource::pathFor(const QString& id) const {
    if (!isLibraryId(id)) return std::nullopt;
    const auto base = root();
    if (!base) return std::nullopt;
    const QString path = *base + QStringLiteral("/convertidos/") + id.mid(kPrefix.size()) + QStringLiteral(".wav");
    if (!tavrixIsRegularFile(path)) return std::nullopt;
    return path;
}

std::optional<LibraryNamEntry> ToneLibraryIrSource::cachedNam(const std::optional<QString>& id) const {
    if (!isLibraryId(id)) return std::nullopt;
    const State& c = *state_;
    std::lock_guard lock(c.mutex);
    const auto it = c.nams.constFind(*id);
    if (it == c.nams.constEnd()) return std::nullopt;
    return *it;
}

std::optional<QString> ToneLibraryIrSource::cachedName(const QString& id) const {
    const State& c = *state_;
    std::lock_guard lock(c.mutex);
    const auto it = c.names.constFind(id);
    if (it == c.names.constEnd()) return std::nullopt;
    return *it;
}

void ToneLibraryIrSource::warmUp(std::function<void()> done) {
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    const auto base = root();
    if (!base) {
        finish();
        return;
    }
    runListing<BothListings>(
        *worker_, state_, [base = *base] { return listBoth(base); },
        [finish](State& state, BothListings both) {
            takeIrs(state, both.irs);
            if (both.nams) takeNams(state, *both.nams);
            finish();
        },
        [finish](const QString&) { finish(); });
}

void ToneLibraryIrSource::lookUp(const std::vector<QString>& ids, std::function<void()> done) {
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    const auto base = root();
    if (!base) {
        finish();
        return;
    }
    std::vector<std::string> digits;
    for (const QString& id : ids) {
        if (!isLibraryId(id)) continue;
        std::string d = id.mid(kPrefix.size()).toStdString();
        if (std::find(digits.begin(), digits.end(), d) == digits.end()) digits.push_back(std::move(d));
    }
    runListing<ItemsFound>(
        *worker_, state_, [base = *base, digits = std::move(digits)] { return findItems(base, digits); },
        [finish](State& state, ItemsFound found) {
            takeFound(state, found);
            finish();
        },
        [finish](const QString&) { finish(); });
}

void ToneLibraryIrSource::waitForIdle() {
    while (state_->outstanding.load() > 0) {
        worker_->drain();
        QCoreApplication::sendPostedEvents();
    }
}

bool ToneLibraryIrSource::unreadable() const { return !state_->unreadableIndex.isEmpty(); }

}  // namespace tavrix
