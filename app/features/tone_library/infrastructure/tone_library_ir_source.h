#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tavrix {

// One library cabinet impulse response the engine can load now.
struct LibraryIrEntry {
    QString id;  // "lib:" + the item id
    QString displayName;

    friend bool operator==(const LibraryIrEntry&, const LibraryIrEntry&) = default;
};

// One library amp model the engine can load now.
struct LibraryNamEntry {
    QString id;  // "lib:" + the item id
    QString displayName;
    QString path;  // absolute path of the stored copy in "originais"
    bool includesCabinet = false;  // false also when the analysis leaves it open

    friend bool operator==(const LibraryNamEntry&, const LibraryNamEntry&) = default;
};

// The tone library as the rig sees it, without opening the library (no lock, nothing written):
// it reads the index (or its backup) and answers which items the engine can use now. Two
// process-wide caches, the display names by library id and the usable models by library id,
// answer the synchronous questions of preset application and page building.
//
// Listings read and parse on the catalogue's own worker thread, one after another; the caches
// change on the UI thread when a listing is delivered, so the listing asked for last wins. A
// delivery is dropped when no application object exists.
class ToneLibraryIrSource {
public:
    using RootResolver = std::function<std::optional<QString>()>;
    using Failed = std::function<void(const QString& error)>;
    using IrsDelivered = std::function<void(std::vector<LibraryIrEntry>)>;
    using NamsDelivered = std::function<void(std::vector<LibraryNamEntry>)>;
    using NameDelivered = std::function<void(std::optional<QString>)>;

    // [UI thread] Installs the library's default root (ToneLibraryLocation) as the resolver when
    // none is installed; a no-op otherwise.
    static void ensureToneLibraryRoot();
    // [UI thread] Tests install their own root, or none.
    static void setRootResolver(RootResolver resolver);
    // [any thread] The root, asked for afresh; none without a resolver.
    static std::optional<QString> root();

    // [any thread] "lib:" and exactly 64 lower-case hexadecimal digits.
    static bool isLibraryId(const std::optional<QString>& id);

    // [UI thread] The usable impulse responses (converted, not incompatible, converted copy
    // present), sorted by lower-cased name; their names go into the name cache. Empty without a
    // root or an index. `failed` gets a file-system error instead.
    static void usableIrs(IrsDelivered done, Failed failed = {});
    // [UI thread] The usable models (verified by the engine, compatible with or without limits,
    // stored copy present), sorted the same way; they replace the model cache and their names go
    // into the name cache. Without an index the model cache is emptied; without a root the caches
    // stay as they are.
    static void usableNams(NamsDelivered done, Failed failed = {});
    // [UI thread] The name from the cache; on a miss, after one listing of impulse responses.
    static void nameFor(const QString& id, NameDelivered done, Failed failed = {});
    // [any thread] "<root>/convertidos/<digits>.wav" when that file exists; none otherwise.
    // Touches the disk: the cabinet manager asks it on its file queue.
    static std::optional<QString> pathFor(const QString& id);
    // [UI thread] The cached model of a library id; never loads anything.
    static std::optional<LibraryNamEntry> cachedNam(const std::optional<QString>& id);
    // [UI thread] The cached display name of an id; never loads anything.
    static std::optional<QString> cachedName(const QString& id);
    // [UI thread] Whether the last listing found the index or its backup but could read neither:
    // the library's items are then missing from the pickers. The first such listing logs one
    // "TAVRIX BIBLIOTECA:" line naming the index.
    static bool unreadable();
    // [UI thread] Lists impulse responses, then models; `done` runs afterwards, also when a listing
    // failed (the warm-up never fails).
    static void warmUp(std::function<void()> done);

    // [UI thread, tests and benchmarks] Runs the pending listings and delivers their answers,
    // including the listings that answers ask for.
    static void waitForIdle();
    // [UI thread, tests] Empties both caches and forgets an unreadable library.
    static void resetCachesForTests();
};

}  // namespace tavrix
