#include "features/songs/infrastructure/song_library_database.h"

#include "core/paths/app_folders.h"
#include "core/queue/serial_queue.h"

#include <QMetaObject>

#include <algorithm>

namespace tavrix {

struct SongLibraryDatabase::WatchEntry {
    std::vector<std::string> tables;
    std::shared_ptr<std::atomic<bool>> alive;
    Task query;
};

namespace {

int storedVersionOf(SongDbConnection& connection) {
    SongDbStatement statement(connection, "PRAGMA user_version;");
    return statement.step() ? static_cast<int>(statement.integer(0)) : 0;
}

bool hasColumn(SongDbConnection& connection, const std::string& table, const std::string& column) {
    SongDbStatement statement(connection, "PRAGMA table_info(\"" + table + "\");");
    while (statement.step()) {
        if (statement.text(1).toStdString() == column) return true;
    }
    return false;
}

}  // namespace

SongLibraryConnectionSpec SongLibraryDatabase::openConnection() {
    SongLibraryConnectionSpec spec;
    spec.resolveFolder = [] { return AppFolders::appSupport(); };
    return spec;
}

SongLibraryDatabase::SongLibraryDatabase(SongLibraryConnectionSpec connection)
    : spec_(std::move(connection)),
      context_(std::make_unique<QObject>()),
      queue_(std::make_unique<SerialQueue>("song library")) {}

SongLibraryDatabase::~SongLibraryDatabase() { close(); }

void SongLibraryDatabase::migration(SongDbConnection& connection, int storedVersion) {
    if (storedVersion > schemaVersion) {
        // Stamping it down would make its own build skip its steps later on.
        throw SongDbException(QStringLiteral("%1 tem a versão de esquema %2, mais nova que a %3 deste app; nada foi alterado.")
                                  .arg(kFileName)
                                  .arg(storedVersion)
                                  .arg(schemaVersion)
                                  .toStdString());
    }
    if (storedVersion == schemaVersion) return;
    // The step and the version write commit together: a stop in between leaves the file as it was.
    songDbTransaction(connection, [&] {
        if (storedVersion == 0) {
            for (const SongDbTableInfo* table : songLibraryTables()) connection.execute(table->createSql());
        } else if (!hasColumn(connection, "shows", "scheduled_at")) {
            connection.execute("ALTER TABLE shows ADD COLUMN scheduled_at INTEGER NULL;");
        }
        connection.execute("PRAGMA user_version = " + std::to_string(schemaVersion) + ";");
    });
    // The schema's own writes are no one's news.
    connection.forgetWrittenTables();
}

void SongLibraryDatabase::setBeforeStatement(std::function<void(const std::string&)> hook) {
    if (!queue_) return;
    queue_->post([this, hook = std::move(hook)] {
        beforeStatement_ = hook;
        if (connection_) connection_->beforeStatement = hook;
    });
}

void SongLibraryDatabase::ensureOpen() {
    if (openAttempted_) return;
    openAttempted_ = true;
    try {
        const QString folder = spec_.resolveFolder ? spec_.resolveFolder() : QString();
        if (folder.isEmpty())
            throw SongDbException("pasta de dados do aplicativo indisponivel para " + kFileName.toStdString());
        auto connection = std::make_unique<SongDbConnection>(folder + QLatin1Char('/') + kFileName, spec_.busyTimeoutMs);
        connection->beforeStatement = beforeStatement_;
        migration(*connection, storedVersionOf(*connection));
        // Only now, so a refused file stays untouched: in the default rollback journal every
        // commit costs several syncs (about 10 ms each here), which a run of imports or a reorder
        // would feel; the write-ahead log with normal syncing keeps the file consistent at a
        // fraction of that. A file that cannot switch (read-only) keeps its journal. A search
        // scans every track: within SQLite's default 2 MB of page cache, a library past about
        // 10,000 tracks was read from the file again on every keystroke and the search grew
        // faster than the library; the larger cache only takes what the file's pages need.
        for (const char* pragma : {"PRAGMA journal_mode = WAL;", "PRAGMA synchronous = NORMAL;", "PRAGMA cache_size = -65536;"}) {
            try {
                connection->execute(pragma);
            } catch (const SongDbException&) {
            }
        }
        connection_ = std::move(connection);
    } catch (...) {
        openError_ = std::current_exception();
    }
}

void SongLibraryDatabase::deliver(std::function<void()> onUi) {
    QMetaObject::invokeMethod(context_.get(), std::move(onUi), Qt::QueuedConnection);
}

void SongLibraryDatabase::runTask(const Task& task) {
    ensureOpen();
    std::function<void()> answer = task(connection_.get(), openError_);
    // Watchers first: a caller that waits for a write's answer then finds its lists up to date.
    announceWrites();
    deliver(std::move(answer));
}

void SongLibraryDatabase::announceWrites() {
    watches_.erase(std::remove_if(watches_.begin(), watches_.end(), [](const auto& w) { return !*w->alive; }),
                   watches_.end());
    if (!connection_ || connection_->inTransaction()) return;
    const auto written = connection_->takeWrittenTables();
    if (written.empty()) return;
    for (const auto& watch : std::vector<std::shared_ptr<WatchEntry>>(watches_)) {
        const bool reads = std::any_of(watch->tables.begin(), watch->tables.end(), [&](const std::string& table) {
            return std::find(written.begin(), written.end(), table) != written.end();
        });
        if (reads) deliver(watch->query(connection_.get(), openError_));
    }
    // A watched query never writes, so nothing new is pending here.
    connection_->forgetWrittenTables();
}

void SongLibraryDatabase::post(Task task) {
    if (!queue_) {
        auto error = std::make_exception_ptr(SongDbException("o banco de musicas ja foi fechado"));
        deliver(task(nullptr, error));
        return;
    }
    queue_->post([this, task = std::move(task)] { runTask(task); });
}

void SongLibraryDatabase::addWatch(std::vector<std::string> tables, std::shared_ptr<std::atomic<bool>> alive,
                                   Task query) {
    auto entry = std::make_shared<WatchEntry>(WatchEntry{std::move(tables), std::move(alive), std::move(query)});
    if (!queue_) {
        post(entry->query);
        return;
    }
    queue_->post([this, entry] {
        ensureOpen();
        if (connection_) watches_.push_back(entry);
        deliver(entry->query(connection_.get(), openError_));
    });
}

void SongLibraryDatabase::close() {
    if (!queue_) return;
    queue_->post([this] {
        watches_.clear();
        connection_.reset();
    });
    queue_.reset();  // runs what is queued, then joins
    closed_ = true;
}

void SongLibraryDatabase::drain() {
    if (queue_) queue_->drain();
}

}  // namespace tavrix
