#pragma once

#include "core/state/provider.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class SerialQueue;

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
// it reads the index (or its backup) under its root and answers which items the engine can use
// now. Two caches of its own, the display names by library id and the usable models by library
// id, answer the synchronous questions of preset application and page building.
//
// Listings read and parse on this source's own worker thread, one after another; the caches
// change on the UI thread when a listing is delivered, so the listing asked for last wins. A
// delivery is dropped when no application object exists or the source is gone by then.
class ToneLibraryIrSource {
public:
    using RootResolver = std::function<std::optional<QString>()>;
    using Failed = std::function<void(const QString& error)>;
    using IrsDelivered = std::function<void(std::vector<LibraryIrEntry>)>;
    using NamsDelivered = std::function<void(std::vector<LibraryNamEntry>)>;
    using NameDelivered = std::function<void(std::optional<QString>)>;

    // The library under `root`; without one nothing is listed and no path resolves.
    explicit ToneLibraryIrSource(std::optional<QString> root);
    // The library under whatever root `resolver` answers, asked afresh each time (on any thread).
    explicit ToneLibraryIrSource(RootResolver resolver);
    // Runs the listings still queued; their answers are dropped.
    ~ToneLibraryIrSource();
    ToneLibraryIrSource(const ToneLibraryIrSource&) = delete;
    ToneLibraryIrSource& operator=(const ToneLibraryIrSource&) = delete;

    // [any thread] The root, asked for afresh; none without one.
    std::optional<QString> root() const;

    // [any thread] "lib:" and exactly 64 lower-case hexadecimal digits.
    static bool isLibraryId(const std::optional<QString>& id);

    // [UI thread] The usable impulse responses (converted, not incompatible, converted copy
    // present), sorted by lower-cased name; their names go into the name cache. Empty without a
    // root or an index. `failed` gets a file-system error instead.
    void usableIrs(IrsDelivered done, Failed failed = {});
    // [UI thread] The usable models (verified by the engine, compatible with or without limits,
    // stored copy present), sorted the same way; they replace the model cache and their names go
    // into the name cache. Without an index the model cache is emptied; without a root the caches
    // stay as they are.
    void usableNams(NamsDelivered done, Failed failed = {});
    // [UI thread] The name from the cache; on a miss, after one listing of impulse responses.
    void nameFor(const QString& id, NameDelivered done, Failed failed = {});
    // [any thread] "<root>/convertidos/<digits>.wav" when that file exists; none otherwise.
    // Touches the disk: the cabinet manager asks it on its file queue.
    std::optional<QString> pathFor(const QString& id) const;
    // [UI thread] The cached model of a library id; never loads anything.
    std::optional<LibraryNamEntry> cachedNam(const std::optional<QString>& id) const;
    // [UI thread] The cached display name of an id; never loads anything.
    std::optional<QString> cachedName(const QString& id) const;
    // [UI thread] Whether the last listing found the index or its backup but could read neither:
    // the library's items are then missing from the pickers. The first such listing logs one
    // "TAVRIX BIBLIOTECA:" line naming the index.
    bool unreadable() const;
    // [UI thread] Lists impulse responses, then models; `done` runs afterwards, also when a listing
    // failed (the warm-up never fails). Every change an open tone library writes awaits it
    // (ToneLibrary::keepCatalogueCurrent); the live rig's start asks for it once the card plays.
    void warmUp(std::function<void()> done);
    // [UI thread] Finds the items of `ids` (library ids; others are passed over) in the index and
    // puts what the listings would say of them into the caches, leaving the rest as it is: so what
    // must play now is known without waiting for a listing of the whole library. `done` runs
    // afterwards, in turn with the listings, also when nothing was found (it never fails). Reads
    // no more than the records holding those ids: it does not tell an unreadable index, which the
    // listings find.
    void lookUp(const std::vector<QString>& ids, std::function<void()> done);

    // [UI thread, tests and benchmarks] Runs the pending listings and delivers their answers,
    // including the listings that answers ask for.
    void waitForIdle();

    struct State;

private:
    std::shared_ptr<State> state_;
    // Declared last so that it ends first: its listings reach the state.
    std::unique_ptr<SerialQueue> worker_;
};

// The app's tone library catalogue, over the library's default folder (ToneLibraryLocation).
extern const Provider<ToneLibraryIrSource> toneLibraryIrSourceProvider;

}  // namespace tavrix
