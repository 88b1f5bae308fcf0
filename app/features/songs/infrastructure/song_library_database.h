#pragma once

#include "features/songs/infrastructure/song_library_connection.h"
#include "features/songs/infrastructure/song_library_result.h"
#include "features/songs/infrastructure/song_library_tables.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class SerialQueue;

// How the database reaches its file; nothing is opened until the first query.
struct SongLibraryConnectionSpec {
    // The folder that holds tavrix_music.sqlite; empty when it cannot be resolved. Called once,
    // on the database thread, at the first query.
    std::function<QString()> resolveFolder;
    // How long a statement waits for another connection's lock before it fails.
    int busyTimeoutMs = 5000;
};

// RAII subscription of a watched query: while it lives, its results arrive on the UI thread.
class SongDbWatch {
public:
    SongDbWatch() = default;
    explicit SongDbWatch(std::shared_ptr<std::atomic<bool>> alive) : alive_(std::move(alive)) {}
    SongDbWatch(SongDbWatch&& other) noexcept = default;
    SongDbWatch& operator=(SongDbWatch&& other) noexcept {
        if (this != &other) {
            reset();
            alive_ = std::move(other.alive_);
        }
        return *this;
    }
    SongDbWatch(const SongDbWatch&) = delete;
    SongDbWatch& operator=(const SongDbWatch&) = delete;
    ~SongDbWatch() { reset(); }

    void reset() {
        if (alive_) *alive_ = false;
        alive_.reset();
    }
    bool active() const { return alive_ != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> alive_;
};

// The song library database: one SQLite file, tavrix_music.sqlite, whose connection belongs to a
// database thread of its own. Work runs there one task after another in the order issued, and
// answers come back on the thread that made the database (the UI thread). The first task opens
// the file and brings its schema to version 2; when that fails, that task and every later one
// fail with the same error, and nothing retries.
class SongLibraryDatabase {
public:
    static constexpr int schemaVersion = 2;
    static inline const QString kFileName = QStringLiteral("tavrix_music.sqlite");

    // `_openConnection`: the file in the application-support folder, opened lazily.
    static SongLibraryConnectionSpec openConnection();

    explicit SongLibraryDatabase(SongLibraryConnectionSpec connection = openConnection());
    ~SongLibraryDatabase();  // close()
    SongLibraryDatabase(const SongLibraryDatabase&) = delete;
    SongLibraryDatabase& operator=(const SongLibraryDatabase&) = delete;

    const SongDbTableInfo& libraryTracks() const { return libraryTracksTable(); }
    const SongDbTableInfo& shows() const { return showsTable(); }
    const SongDbTableInfo& setlistItems() const { return setlistItemsTable(); }

    // `migration`: brings a file whose stored version is `storedVersion` to version 2, in one
    // transaction with the version write. Throws SongDbException for a newer file (which is left
    // untouched). [database thread]
    static void migration(SongDbConnection& connection, int storedVersion);

    // Runs `work` on the database thread; `reply` gets its value or its error on the UI thread.
    // Watched queries over the tables that `work` wrote are delivered again once it has committed.
    template <typename T>
    void run(std::function<T(SongDbConnection&)> work, SongReply<T> reply) {
        post([work = std::move(work), reply = std::move(reply)](SongDbConnection* connection,
                                                                std::exception_ptr openError) {
            std::optional<SongResult<T>> result;
            if (!connection) {
                result = SongResult<T>::failure(openError);
            } else {
                try {
                    result = SongResult<T>::success(work(*connection));
                } catch (...) {
                    result = SongResult<T>::failure(std::current_exception());
                }
            }
            return std::function<void()>([reply, result = std::move(*result)]() mutable {
                if (reply) reply(std::move(result));
            });
        });
    }

    // Delivers the query's result at once, then again after every write made through this
    // database that commits to one of `tables`. [UI thread]
    template <typename T>
    SongDbWatch watch(std::vector<std::string> tables, std::function<T(SongDbConnection&)> query,
                      SongReply<T> onResult) {
        auto alive = std::make_shared<std::atomic<bool>>(true);
        addWatch(std::move(tables), alive,
                 [query = std::move(query), onResult = std::move(onResult), alive](SongDbConnection* connection,
                                                                                  std::exception_ptr openError) {
                     std::optional<SongResult<T>> result;
                     if (!connection) {
                         result = SongResult<T>::failure(openError);
                     } else {
                         try {
                             result = SongResult<T>::success(query(*connection));
                         } catch (...) {
                             result = SongResult<T>::failure(std::current_exception());
                         }
                     }
                     return std::function<void()>([onResult, alive, result = std::move(*result)]() mutable {
                         if (*alive && onResult) onResult(std::move(result));
                     });
                 });
        return SongDbWatch(std::move(alive));
    }

    // Runs what is queued, then closes the connection; later work fails. [UI thread]
    void close();
    bool isClosed() const { return closed_; }
    // Waits until everything issued so far has run on the database thread (its answers are still
    // to be delivered by the event loop). [UI thread]
    void drain();

    // Test seam: called on the database thread before every statement; throwing fails it.
    void setBeforeStatement(std::function<void(const std::string& sql)> hook);

private:
    // Runs on the database thread with the open connection, or null and the opening's error;
    // answers what to run on the UI thread.
    using Task = std::function<std::function<void()>(SongDbConnection*, std::exception_ptr)>;
    struct WatchEntry;

    void post(Task task);
    void addWatch(std::vector<std::string> tables, std::shared_ptr<std::atomic<bool>> alive, Task query);
    void deliver(std::function<void()> onUi);
    void ensureOpen();
    void runTask(const Task& task);
    void announceWrites();

    SongLibraryConnectionSpec spec_;
    std::unique_ptr<QObject> context_;  // lives on the UI thread; answers are queued to it
    std::unique_ptr<SerialQueue> queue_;
    bool closed_ = false;

    // Database thread only.
    bool openAttempted_ = false;
    std::unique_ptr<SongDbConnection> connection_;
    std::exception_ptr openError_;
    std::vector<std::shared_ptr<WatchEntry>> watches_;
    std::function<void(const std::string&)> beforeStatement_;
};

}  // namespace tavrix
