#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrix {

class SongDbConnection;

// One prepared statement. Binding indexes start at 1. Throws SongDbException with SQLite's message.
// [database thread]
class SongDbStatement {
public:
    SongDbStatement(SongDbConnection& connection, const std::string& sql);
    ~SongDbStatement();
    SongDbStatement(const SongDbStatement&) = delete;
    SongDbStatement& operator=(const SongDbStatement&) = delete;

    void bindNull(int index);
    void bind(int index, qint64 value);
    void bind(int index, double value);
    void bind(int index, const QString& value);

    // True while a row is available.
    bool step();
    void reset();

    bool isNull(int column) const;
    // Whether the value is stored as an integer (not a real, a text, a blob or NULL).
    bool isInteger(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    std::optional<qint64> optionalInteger(int column) const;
    std::optional<double> optionalReal(int column) const;
    std::optional<QString> optionalText(int column) const;

private:
    void check(int code) const;

    SongDbConnection& connection_;
    sqlite3_stmt* statement_ = nullptr;
};

// The SQLite connection of one song library database, owned by its database thread: every call
// checks that it runs there and never on the UI thread. Table writes are recorded (by SQLite's
// update hook) so that watched queries can be told once the write has committed.
class SongDbConnection {
public:
    // Opens (creating) the file. Throws SongDbException when it cannot be opened.
    SongDbConnection(const QString& file, int busyTimeoutMs);
    ~SongDbConnection();
    SongDbConnection(const SongDbConnection&) = delete;
    SongDbConnection& operator=(const SongDbConnection&) = delete;

    // Runs one or more statements without results.
    void execute(const std::string& sql);
    qint64 lastInsertId() const;
    int changes() const;
    bool inTransaction() const;

    // Throws std::logic_error off the owning thread or on the UI thread.
    void checkThread() const;
    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(int code, const std::string& what) const;

    // Called before each statement is prepared; a test throws from it to make that statement fail.
    std::function<void(const std::string& sql)> beforeStatement;

    // Tables written since the last call; cleared as it answers. Inside a transaction this holds
    // the transaction's writes, and a rollback forgets them (see SongDbTransaction).
    std::vector<std::string> takeWrittenTables();
    void forgetWrittenTables();
    // How many rows of `table` this connection has written since it opened, rolled back or not.
    std::uint64_t rowsWritten(const std::string& table) const;

private:
    static void onUpdate(void* self, int op, const char* database, const char* table, long long rowid);

    sqlite3* db_ = nullptr;
    std::thread::id owner_;
    std::vector<std::string> written_;
    std::map<std::string, std::uint64_t, std::less<>> rowsWritten_;
};

// Test seam: runs before each statement of every connection of the process, after the
// connection's own beforeStatement; none unless a test sets one before any database opens. A test
// stops the process there.
using SongDbEveryStatementHook = void (*)(const std::string& sql);
void songDbSetBeforeEveryStatementForTest(SongDbEveryStatementHook hook);

// Runs `work` inside BEGIN IMMEDIATE / COMMIT; any exception rolls everything back and goes on.
// [database thread]
void songDbTransaction(SongDbConnection& connection, const std::function<void()>& work);

}  // namespace tavrix
