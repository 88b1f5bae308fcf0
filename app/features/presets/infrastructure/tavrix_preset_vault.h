#pragma once

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

class PreferenceStore;

// The preset mirror: "TAVRIX Guitar/Presets/tavrix_presets.json" under the documents folder holds
// a copy of each mirrored preference section (user presets, song boards), written through
// "<file>.tmp" with the previous generation kept in "<file>.bak". Every vault job runs as one job
// of one serial chain, so none overlap. Jobs start and finish on the UI thread; file work runs on
// the vault's own thread.
// Failures are logged ("TAVRIX COFRE: ...") and swallowed: the preference store stays the authority.
// A failed write is also announced through events(), once per run of failures, so a page can tell
// the user that the copy stopped following their presets.
class TavrixPresetVaultEvents : public QObject {
    Q_OBJECT
signals:
    // [UI thread] A write failed after the previous one succeeded (or after the folder was set).
    void writeFailed(const QString& why);
};

class TavrixPresetVault {
public:
    using Json = nlohmann::ordered_json;
    using Finished = std::function<void()>;
    using Job = std::function<void(Finished finished)>;

    // The vault folder; by default documents/"TAVRIX Guitar"/"Presets". Tests point it elsewhere.
    // Setting it starts a new run of failures: the next failed write is announced again.
    static void setDirectory(std::function<QString()> provider);
    static QString directory();
    static QString file();

    // [UI thread] Writes vault[key] = items; `done` runs on the UI thread when the section is on
    // disk or its failure was logged.
    static void saveSection(const QString& key, Json items, std::function<void()> done = {});
    // [UI thread] The same, with the items taken when the job starts: a mirror queued behind other
    // jobs (a restore that merged into the preference) writes the section as it is by then.
    static void saveSection(const QString& key, std::function<Json()> itemsAtStart, std::function<void()> done = {});

    // [any thread] The vault's object from the file or else its backup; none when neither is a
    // JSON object. A file that exists but cannot be read throws std::runtime_error.
    static std::optional<Json> read();

    // [UI thread] Puts back into the preference store `prefs` every mirrored item that its sections
    // lack (only items the section's reader accepts), then rewrites the file from the merged
    // sections; `done` gets the number of items put back. Never fails. Skipped (logged, count 0)
    // while the preference store has not read its file.
    static void restore(std::shared_ptr<PreferenceStore> prefs, std::function<void(int restored)> done);

    // [UI thread] Queues a job; it starts once every earlier job has called `finished`.
    static void serial(Job job);
    // [UI thread] Runs `work` on the vault's file thread, then `then` on the UI thread.
    static void onFileThread(std::function<void()> work, std::function<void()> then);
    // [UI thread] Processes events until every queued job has finished (tests, shutdown).
    static bool waitForIdle(int timeoutMs = 10000);
    // [UI thread] No job queued or running.
    static bool isIdle();
    // [any thread] Rises at each step of a job that ends (file work done, merge done, job
    // finished): a waiter tells a slow vault from a stopped one by it.
    static std::uint64_t progress();
    // Runs on the file thread before each piece of file work; empty by default. Tests slow the
    // vault down or stop it there.
    static void setFileWorkHook(std::function<void()> hook);

    // [UI thread] Where failed writes are announced; lives as long as the process.
    static TavrixPresetVaultEvents* events();

    // Where the "TAVRIX COFRE:" lines go (stderr by default; tests capture them).
    static void setLogSink(std::function<void(const QString& line)> sink);
    static void log(const QString& line);

    // [any thread] The write steps: folder, "version" and "savedAt", "<file>.tmp" synced to disk,
    // "<file>" copied to a new "<file>.bak" (whatever was under that name removed first), rename, folder synced. Throws std::runtime_error on failure.
    static void writeVault(Json vault);
};

}  // namespace tavrix
