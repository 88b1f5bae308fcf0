/*
 * Wraps SQLite's C interface so that each failure becomes a SongDbException and work stays on the
 * thread that opened the connection. SQL passes the thread check and the test hooks before SQLite
 * sees it, whether it is prepared as a statement or run by execute(). While rows change, the
 * update hook notes the table names, which the owner collects after a commit and
 * songDbTransaction() discards after a rollback. A statement keeps a reference to its connection,
 * so the connection must outlive it.
 */
#include "features/songs/infrastructure/song_library_connection.h"

#include "features/songs/infrastructure/song_library_result.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <string_view>

namespace tavrix {

namespace {

// Shared by the database threads of all connections, hence atomic; the release store pairs with
// the acquire load below.
std::atomic<SongDbEveryStatementHook> songDbEveryStatementForTest{nullptr};

// If the connection's own hook throws, neither the process-wide hook nor the statement runs.
void songDbPassBeforeStatement(const SongDbConnection& connection, const std::string& sql) {
    if (connection.beforeStatement) connection.beforeStatement(sql);
    if (const SongDbEveryStatementHook hook = songDbEveryStatementForTest.load(std::memory_order_acquire)) hook(sql);
}

}  // namespace

void songDbSetBeforeEveryStatementForTest(SongDbEveryStatementHook hook) {
    songDbEveryStatementForTest.store(hook, std::memory_order_release);
}

// Only the first statement in `sql` is compiled, since the tail is not asked for; use execute()
// for several. A throwing constructor gets no destructor call, so the handle is finalized here
// before fail().
SongDbStatement::SongDbStatement(SongDbConnection& connection, const std::string& sql) : connection_(connection) {
    connection_.checkThread();
    songDbPassBeforeStatement(connection_, sql);
    const int code = sqlite3_prepare_v2(connection_.handle(), sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        connection_.fail(code, sql);
    }
}

SongDbStatement::~SongDbStatement() { sqlite3_finalize(statement_); }

void SongDbStatement::check(int code) const {
    if (code != SQLITE_OK) connection_.fail(code, sqlite3_sql(statement_));
}

void SongDbStatement::bindNull(int index) { check(sqlite3_bind_null(statement_, index)); }
void SongDbStatement::bind(int index, qint64 value) { check(sqlite3_bind_int64(statement_, index, value)); }
void SongDbStatement::bind(int index, double value) { check(sqlite3_bind_double(statement_, index, value)); }
void SongDbStatement::bind(int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `utf8` dies when this
    // returns. A null QString is bound as empty text; NULL takes bindNull().
    check(sqlite3_bind_text(statement_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
}

bool SongDbStatement::step() {
    connection_.checkThread();
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    connection_.fail(code, sqlite3_sql(statement_));
}

// sqlite3_reset() alone keeps the old values, so the bindings are cleared too: a parameter not
// bound again is NULL on the next run.
void SongDbStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

bool SongDbStatement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
bool SongDbStatement::isInteger(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_INTEGER; }
qint64 SongDbStatement::integer(int column) const { return sqlite3_column_int64(statement_, column); }
double SongDbStatement::real(int column) const { return sqlite3_column_double(statement_, column); }
QString SongDbStatement::text(int column) const {
    // The text must be fetched before its length, because fetching may convert the value to UTF-8
    // and change its byte count. NULL gives a null pointer and length 0, hence a null QString.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(statement_, column));
}
// SQLite reads NULL as 0 in a numeric column call, so the null test comes first to tell it from a
// stored 0.
std::optional<qint64> SongDbStatement::optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
}
std::optional<double> SongDbStatement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}
std::optional<QString> SongDbStatement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

SongDbConnection::SongDbConnection(const QString& file, int busyTimeoutMs) : owner_(std::this_thread::get_id()) {
    // The owner was set just above, so this call can only fail for being on the UI thread.
    checkThread();
    const QByteArray path = QFile::encodeName(file);
    // Only its own thread ever uses the connection (checkThread), so SQLite need not lock it around
    // every call: reading a whole library made tens of thousands of those calls.
    const int code =
        sqlite3_open_v2(path.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed.
        // Without one, the text comes from the code alone.
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SongDbException("nao foi possivel abrir " + path.toStdString() + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    // A second connection to the file (a repository made without the shared database) waits for
    // the other's lock instead of failing at once.
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    // SQLite keeps `this` for the callback, so the object must stay at one address; the deleted
    // copy operations see to that.
    sqlite3_update_hook(db_, &SongDbConnection::onUpdate, this);
}

SongDbConnection::~SongDbConnection() {
    // The v2 close puts off the real closing while a statement is still unfinalized, where the
    // plain one would refuse.
    if (db_) sqlite3_close_v2(db_);
}

// Runs inside SQLite once per changed row. Three inserts into `shows` leave one entry in written_
// but add 3 to its count in rowsWritten_. The name is copied because the pointer belongs to
// SQLite.
void SongDbConnection::onUpdate(void* self, int, const char*, const char* table, long long) {
    auto* connection = static_cast<SongDbConnection*>(self);
    auto& written = connection->written_;
    if (std::find(written.begin(), written.end(), table) == written.end()) written.emplace_back(table);
    const std::string_view name(table);
    auto counted = connection->rowsWritten_.find(name);
    if (counted == connection->rowsWritten_.end()) counted = connection->rowsWritten_.emplace(std::string(name), 0).first;
    ++counted->second;
}

std::uint64_t SongDbConnection::rowsWritten(const std::string& table) const {
    const auto counted = rowsWritten_.find(table);
    return counted == rowsWritten_.end() ? 0 : counted->second;
}

// The swap empties written_ in the same step, so a table is reported once per batch of writes.
std::vector<std::string> SongDbConnection::takeWrittenTables() {
    std::vector<std::string> tables;
    tables.swap(written_);
    return tables;
}

void SongDbConnection::forgetWrittenTables() { written_.clear(); }

void SongDbConnection::checkThread() const {
    if (std::this_thread::get_id() != owner_)
        throw std::logic_error("song library: statement off the database thread");
    // Without a QCoreApplication there is no UI thread to compare with, and only the owner test
    // applies.
    if (auto* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
        throw std::logic_error("song library: statement on the UI thread");
}

void SongDbConnection::fail(int code, const std::string& what) const {
    throw SongDbException(std::string(sqlite3_errmsg(db_)) + " (" + sqlite3_errstr(code) + ") em: " + what);
}

void SongDbConnection::execute(const std::string& sql) {
    checkThread();
    songDbPassBeforeStatement(*this, sql);
    char* error = nullptr;
    const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
        // The message is copied before sqlite3_free() releases SQLite's buffer.
        const std::string message = error ? error : sqlite3_errstr(code);
        sqlite3_free(error);
        throw SongDbException(message + " em: " + sql);
    }
}

qint64 SongDbConnection::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int SongDbConnection::changes() const { return sqlite3_changes(db_); }
// SQLite turns autocommit off at BEGIN and on again at COMMIT or ROLLBACK.
bool SongDbConnection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// IMMEDIATE takes the write lock at the start, so waiting for another connection happens before
// `work` runs. BEGIN is outside the try: if it fails, there is nothing to undo. Calls cannot be
// nested, as SQLite refuses a BEGIN within a transaction.
void songDbTransaction(SongDbConnection& connection, const std::function<void()>& work) {
    connection.execute("BEGIN IMMEDIATE;");
    try {
        work();
        connection.execute("COMMIT;");
    } catch (...) {
        // After a failed COMMIT SQLite may already have rolled back; either way nothing stays.
        if (connection.inTransaction()) {
            // An error from ROLLBACK is swallowed so that the caller gets the exception that
            // caused it.
            try {
                connection.execute("ROLLBACK;");
            } catch (...) {
            }
        }
        connection.forgetWrittenTables();
        throw;
    }
}

}  // namespace tavrix
