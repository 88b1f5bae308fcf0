#pragma once

#include "core/files/atomic_file.h"
#include "core/state/provider.h"
#include "features/presets/infrastructure/tavrix_preset_vault_stamp.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QFile;

namespace tavrix {

class PreferenceStore;
class SerialQueue;
struct TavrixVaultText;

// The preset mirror: "TAVRIX Guitar/Presets/tavrix_presets.json" under the documents folder holds
// a copy of each mirrored preference section (user presets, song boards), written through
// "<file>.tmp" with the previous generation kept in "<file>.bak". Every job of a vault runs as one
// job of its serial chain, so none overlap. Jobs start and finish on the UI thread; file work runs on
// the vault's own thread.
// Failures are logged ("TAVRIX COFRE: ...") and swallowed: the preference store stays the authority.
// A failed write is also announced through events(), once per run of failures, so a page can tell
// the user that the copy stopped following their presets.
class TavrixPresetVaultEvents : public QObject {
    Q_OBJECT
signals:
    // [UI thread] A write failed after the previous one succeeded (or was the vault's first).
    void writeFailed(const QString& why);
};

class TavrixPresetVault {
public:
    using Json = nlohmann::ordered_json;
    using Finished = std::function<void()>;
    using Job = std::function<void(Finished finished)>;

    // A vault over `directory` (empty: the documents folder is unavailable, and every read and
    // write fails). [UI thread]
    explicit TavrixPresetVault(QString directory);
    // Runs the file work already handed to the vault's thread; jobs that have not started by
    // then are dropped, and no `done` of this vault runs any more. [UI thread]
    ~TavrixPresetVault();
    TavrixPresetVault(const TavrixPresetVault&) = delete;
    TavrixPresetVault& operator=(const TavrixPresetVault&) = delete;

    // The app's vault folder: documents/"TAVRIX Guitar"/"Presets"; empty without a documents folder.
    static QString defaultDirectory();

    QString directory() const;
    QString file() const;

    // [UI thread] Writes vault[key] = items; `done` runs on the UI thread when the section is on
    // disk or its failure was logged.
    void saveSection(const QString& key, Json items, std::function<void()> done = {});
    // [UI thread] The same, with the items taken when the job starts: a mirror queued behind other
    // jobs (a restore that merged into the preference) writes the section as it is by then. With
    // `after`, the file is written only once the writes `after` had queued by then have ended.
    void saveSection(const QString& key, std::function<Json()> itemsAtStart, std::function<void()> done = {},
                     std::shared_ptr<PreferenceStore> after = {});

    // [UI thread] saveSection of the preference text under `key` (a JSON array) as the preference
    // holds it when the file work runs, once the preference's queued writes have ended (the mirror
    // never gets ahead of the preference file): a list of thousands goes over as text, never as
    // objects.
    void saveSectionOfPreference(const QString& key, std::shared_ptr<PreferenceStore> prefs,
                                 std::function<void()> done = {});

    // [any thread] The vault's text from the file or else its backup, cut into its members; none
    // when neither is a JSON object. A file that exists but cannot be read throws
    // std::runtime_error.
    std::optional<TavrixVaultText> readText() const;

    // [UI thread] Puts back into the preference store `prefs` every mirrored item that its sections
    // lack (only items the section's reader accepts), then rewrites the file from the merged
    // sections unless it holds them already (only "savedAt" would change: the file and its backup
    // stay untouched); `done` gets the number of items put back. Never fails. Skipped (logged, count 0)
    // while the preference store has not read its file. The files are read and the merge worked
    // out on the vault's thread; the preference store takes the merged lists in one step on the UI
    // thread, and `merged` runs then, before the file is rewritten. Until then MY PRESETS of
    // `prefs` says it is loading.
    void restore(std::shared_ptr<PreferenceStore> prefs, std::function<void(int restored)> done,
                 std::function<void(int restored)> merged = {});

    // [UI thread] Queues a job; it starts once every earlier job has called `finished`.
    void serial(Job job);
    // [UI thread] Runs `work` on the vault's file thread, then `then` on the UI thread.
    void onFileThread(std::function<void()> work, std::function<void()> then);
    // [UI thread] Processes events until every queued job has finished (tests, shutdown). The
    // limit guards against a hang; a large job on a slow, busy machine must still get through.
    bool waitForIdle(int timeoutMs = 120000);
    // [UI thread] No job queued or running.
    bool isIdle() const;
    // [any thread] Rises at each step of a job that ends (file work done, merge done, job
    // finished): a waiter tells a slow vault from a stopped one by it.
    std::uint64_t progress() const;
    // Runs on the file thread before each piece of file work; empty by default. Tests slow the
    // vault down or stop it there.
    void setFileWorkHook(std::function<void()> hook);

    // [UI thread] Where failed writes are announced; lives as long as the vault.
    TavrixPresetVaultEvents* events() const;

    // Where the "TAVRIX COFRE:" lines go (stderr by default; tests capture them).
    void setLogSink(std::function<void(const QString& line)> sink);
    void log(const QString& line) const;

    // [any thread] The write steps: folder, "version" and "savedAt", "<file>.tmp" synced to disk,
    // "<file>" copied to a new "<file>.bak" (whatever was under that name removed first), rename, folder synced. Throws std::runtime_error on failure.
    void writeVault(Json vault) const;

    // [UI thread] Reads the file on the vault's thread now, for a restore queued soon after: the
    // start-up has it read while the preference store reads its own file.
    void readAhead();

    // Runs on the UI thread before the restore puts its merge into the preference store (tests
    // change the preference there, as a save would while the restore reads the files).
    void setBeforeMergeHook(std::function<void()> hook);

    // What the ids of new MY PRESETS entries mirrored here are made from: microseconds since the
    // epoch (the real clock unless set) and the last id handed out. [UI thread]
    struct PresetIdClock {
        std::function<qint64()> microsSinceEpoch;
        qint64 lastIssued = std::numeric_limits<qint64>::min();
    };
    PresetIdClock& presetIdClock() { return presetIdClock_; }
    // Ids follow `microsSinceEpoch` from its own first reading (the real clock when empty); tests
    // give their vault their own.
    void setPresetIdClock(std::function<qint64()> microsSinceEpoch);

private:
    // [UI thread, inside a job] Sets vault[key] to what `sectionText` gives on the file thread and
    // writes the file; a failure is logged and noted. `finished` and `done` run on the UI thread.
    void writeSectionText(const QString& key, std::function<std::shared_ptr<const std::string>()> sectionText,
                          Finished finished, std::function<void()> done);
    struct State;
    using Text = TavrixVaultText;

    // The same read in pieces, every member held as text but the array under `listKey`, which
    // holds only the elements `keep` takes (none without it): a collector's presets in the file
    // are never held beside the preference's own. Throws as readText().
    std::optional<Text> readTextKeeping(const std::string& listKey,
                                        const std::function<bool(std::string_view element)>& keep) const;
    // `read` over the vault's file, else its backup, opened: the first text it makes of one (it
    // answers none for a file that is not a JSON object). Throws as readText().
    std::optional<Text> readFirstObject(const std::function<std::optional<Text>(QFile&)>& read) const;
    // What readAhead read, while the files are as they were then (once).
    std::optional<Text> takeReadAhead() const;
    QString fileIdentity() const;
    // writeVault of a vault held as text. With `prints` (its sections' fingerprints), the file
    // is stamped once written: a start whose preference holds the same texts need not read it.
    void writeVaultText(Text vault, const std::optional<TavrixVaultSectionPrints>& prints = std::nullopt) const;
    // The same, unless the file already holds exactly that text with its own "savedAt"; stamped
    // either way.
    void writeVaultTextIfChanged(Text vault, const TavrixVaultSectionPrints& prints) const;
    // The stamp readAhead found for the file, while the file is still the one stamped (once).
    std::optional<TavrixVaultSectionPrints> takeStamp() const;
    // [UI thread] The preference's MY PRESETS cut on the vault's thread and kept for saves.
    void keepIndexBehind(std::shared_ptr<PreferenceStore> prefs);
    // Whether the vault's file (not its backup) holds exactly what `vault` lays out.
    bool fileHolds(const Text& vault) const;
    void writeVaultPieces(const ContentPieces& text) const;

    void startNext();
    void noteWrite(const QString& error);
    // Runs `fn` on the UI thread unless this vault is gone by then.
    void postToUi(std::function<void()> fn) const;

    PresetIdClock presetIdClock_;
    // What the UI thread's continuations share; they find it gone once the vault is.
    std::shared_ptr<State> state_;
    // Last, so its thread has ended before anything its work reaches is taken down.
    std::unique_ptr<SerialQueue> fileQueue_;
};

// The app's preset vault over its documents folder; tests give their container one over a
// temporary folder.
extern const Provider<TavrixPresetVault> tavrixPresetVaultProvider;

}  // namespace tavrix
