#pragma once

#include "core/queue/serial_queue.h"
#include "core/state/provider.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tavrix {

// The app's small settings: typed values (string, integer, bool, double, string list) under
// exact keys ("/" and "::" are ordinary characters), kept in memory and stored as one JSON
// object in one file, rewritten atomically on the store's own queue after each change.
// Getters and setters are for the UI thread; file work never runs on it.
class PreferenceStore : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool ok)>;

    explicit PreferenceStore(QString filePath, QObject* parent = nullptr);
    ~PreferenceStore() override;  // finishes pending writes

    const QString& filePath() const { return filePath_; }

    // Reads the file on the calling thread; a missing file is an empty store. A file that no
    // longer parses is moved aside to "<file>.damaged-<UTC time>" (such as
    // "tavrix_preferences.json.damaged-20261214T190500Z"), logged, and the store starts empty.
    // A file that exists but cannot be read, or a damaged one that cannot be moved aside, leaves
    // the store not loaded, and no write replaces that file until a later read succeeds.
    // Returns whether the file was read as is.
    bool load();
    // Reads the file on the store's queue and then calls `done` on this object's thread.
    void loadAsync(Done done);
    bool isLoaded() const;

    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;  // any JSON number
    std::optional<QStringList> getStringList(const QString& key) const;
    // [any thread] The text under `key` as UTF-8, handed out without a copy: it never changes
    // while held (a later edit works on a copy), so the holder reads it outside the store's lock
    // for as long as it likes. None when the key holds no text.
    std::shared_ptr<const std::string> text(const QString& key) const;
    // [any thread] `reader` over text(key), on the calling thread and outside the store's lock.
    // False, reader not called, when the key holds no text.
    bool readText(const QString& key, const std::function<void(std::string_view utf8)>& reader) const;
    // [any thread] Rises whenever the value under `key` may have changed (a set, a removal, a read
    // of the file): equal revisions, equal value.
    std::uint64_t revisionOf(const QString& key) const;
    bool containsKey(const QString& key) const;
    QStringList keys() const;

    // The value is visible to getters at once; `done` runs on this object's thread once the file
    // has been written (ok false when writing failed; the value stays in memory).
    void setString(const QString& key, const QString& value, Done done = {});
    // setString of UTF-8 text, taken over as it is: a text of megabytes is not converted twice.
    void setText(const QString& key, std::string utf8, Done done = {});
    // Changes the text under `key` (empty when there is none) where it lies, without a copy of
    // it unless a reader holds it: `edit` runs under the store's lock and must leave valid UTF-8.
    void editText(const QString& key, const std::function<void(std::string& utf8)>& edit, Done done = {});
    void setInt(const QString& key, qint64 value, Done done = {});
    void setBool(const QString& key, bool value, Done done = {});
    void setDouble(const QString& key, double value, Done done = {});
    void setStringList(const QString& key, const QStringList& value, Done done = {});
    void remove(const QString& key, Done done = {});

    // Waits until every write posted so far is on disk (tests, shutdown).
    void flush();
    // The same, for at most `limit`; false when writes were still pending then.
    bool flushFor(std::chrono::milliseconds limit);
    // [any thread but the store's own] Waits until every write queued before the call has ended,
    // written or failed; writes queued meanwhile are not waited for. A copy kept elsewhere waits
    // here, so that it never holds a change the file does not hold yet.
    void waitForQueuedWrites() const;
    // Test seam: runs at the start of every read, on the reading thread (a slow disk, held by a test).
    void setBeforeReadForTest(std::function<void()> hook) { beforeRead_ = std::move(hook); }
    // [any thread] How many of the store's queued file tasks have ended: rises while writes progress.
    std::uint64_t fileTasksFinished() const { return queue_->finishedCount(); }

private:
    // A text value, shared with its readers; `readers` counts the handles text() gave out.
    struct Text {
        std::string utf8;
        std::atomic<int> readers{0};
    };
    using Texts = std::map<std::string, std::shared_ptr<Text>>;
    static std::shared_ptr<const std::string> handOut(const std::shared_ptr<Text>& text);

    void set(const QString& key, nlohmann::ordered_json value, Done done);
    void setTextLocked(const std::string& key, std::shared_ptr<Text> text);
    // The value under `key` unless it is a text (texts are read through text()).
    std::optional<nlohmann::ordered_json> value(const QString& key) const;
    void scheduleWrite(Done done);
    void deliver(const Done& done, bool ok);

    QString filePath_;
    mutable std::mutex mutex_;
    // Every key in file order; a key whose value is a text holds null here and its text in texts_,
    // so readers and the file's writer take it under the lock without copying it.
    nlohmann::ordered_json values_ = nlohmann::ordered_json::object();
    Texts texts_;
    bool loaded_ = false;
    std::uint64_t changes_ = 0;     // every change of any key, and each read of the file
    std::uint64_t lastLoad_ = 0;    // changes_ at the last read of the file
    std::optional<std::uint64_t> fileHolds_;  // changes_ that the file is known to hold
    std::map<std::string, std::uint64_t> changedAt_;  // changes_ at each key's last change
    std::set<std::string> removedBeforeLoad_;  // removals the first load must apply to the file's keys
    std::unique_ptr<SerialQueue> queue_;
    std::function<void()> beforeRead_;
};

// The app's store over AppFolders::preferencesFile(), one per container; tests override it with
// one over their own folder.
extern const Provider<PreferenceStore> preferenceStoreProvider;

}  // namespace tavrix
