/*
 * Helpers that let a test call the asynchronous song library as if it were synchronous and look at
 * its database file from outside. await starts an operation and turns the event loop until the
 * reply, valueOf adds the demand that it succeeded, and waitUntil polls a condition. TempLibrary
 * supplies a folder and opens databases in it, while RawDb reads or prepares the same file over
 * its own SQLite connection. The waiting helpers must run on the thread whose event loop delivers
 * the replies.
 */
#pragma once

#include "features/songs/infrastructure/song_library_database.h"
#include "features/songs/infrastructure/song_library_result.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrix::song_test {

inline constexpr int kWaitMs = 20000;

// Turns the event loop until `start`'s reply arrives (or the generous limit passes).
template <typename T>
SongResult<T> await(const std::function<void(SongReply<T>)>& start) {
    std::optional<SongResult<T>> got;
    QEventLoop loop;
    start([&](SongResult<T> result) {
        got = std::move(result);
        loop.quit();
    });
    // A reply may come while start is still running. The loop is skipped then, because a quit
    // before exec has no effect and the wait would last until the timer.
    if (!got) {
        // The loop is the timer's context object, so a timer still pending when the reply comes is
        // dropped with the loop.
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!got) {
        ADD_FAILURE() << "no reply within " << kWaitMs << " ms";
        return SongResult<T>::failure(std::make_exception_ptr(std::runtime_error("timeout")));
    }
    return std::move(*got);
}

// The value of a reply that must succeed.
template <typename T>
T valueOf(const std::function<void(SongReply<T>)>& start) {
    auto result = await<T>(start);
    EXPECT_TRUE(result.ok()) << result.errorMessage().toStdString();
    // A value has to be returned and a failed result has none, so the throw ends the test here
    // after the expectation has recorded the message.
    if (!result.ok()) throw std::runtime_error("operation failed: " + result.errorMessage().toStdString());
    return result.value();
}

// Turns the event loop until `done` holds.
inline bool waitUntil(const std::function<bool()>& done, int limitMs = kWaitMs) {
    QDeadlineTimer deadline(limitMs);
    // The condition is tested before the deadline, so one that already holds returns true without
    // processing events, even with a limit of 0.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Processes what is already queued for the UI thread after the database has run everything.
inline void settle(SongLibraryDatabase& database) {
    // The order matters: draining first means that the replies are already posted when the events
    // are processed below.
    database.drain();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

// A raw connection of the test's own, to lay and inspect files.
class RawDb {
public:
    explicit RawDb(const QString& file) {
        if (sqlite3_open(file.toUtf8().constData(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
    }
    ~RawDb() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied before sqlite3_free, which releases the text that SQLite allocated.
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }
    // Every row of the query, columns joined with "|" (NULL as "NULL").
    std::vector<std::string> rows(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        std::vector<std::string> out;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (i > 0) row += "|";
                // SQLite converts numbers to text here, so a real 2 reads as "2.0", and a null
                // pointer stands for SQL NULL. A title and a duration come out as "primeira|2.0".
                const auto* text = sqlite3_column_text(statement, i);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            out.push_back(row);
        }
        sqlite3_finalize(statement);
        return out;
    }
    std::string one(const std::string& sql) {
        const auto all = rows(sql);
        // No row gives an empty string, while a row holding NULL gives "NULL".
        return all.empty() ? std::string() : all.front();
    }

private:
    sqlite3* db_ = nullptr;
};

// A temporary application-support folder holding the database file.
class TempLibrary {
public:
    TempLibrary() { EXPECT_TRUE(dir_.isValid()); }
    QString folder() const { return dir_.path(); }
    // Must match the name the database gives its file, because spec passes on the folder alone.
    QString file() const { return dir_.path() + QStringLiteral("/tavrix_music.sqlite"); }
    SongLibraryConnectionSpec spec(int busyTimeoutMs = 5000) const {
        SongLibraryConnectionSpec spec;
        const QString path = folder();
        // Captures the path by value, so the spec does not refer back to this object.
        spec.resolveFolder = [path] { return path; };
        spec.busyTimeoutMs = busyTimeoutMs;
        return spec;
    }
    std::shared_ptr<SongLibraryDatabase> open(int busyTimeoutMs = 5000) const {
        // Makes a new database object on each call, over the same folder.
        return std::make_shared<SongLibraryDatabase>(spec(busyTimeoutMs));
    }

private:
    // Deletes the folder when destroyed, so this object has to outlive the databases opened in it.
    QTemporaryDir dir_;
};

}  // namespace tavrix::song_test
