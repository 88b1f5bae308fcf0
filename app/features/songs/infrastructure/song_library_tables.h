#pragma once

#include "features/songs/domain/song_library_records.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrix {

class SongDbConnection;
class SongDbStatement;

// The typed layer over the song library's three tables: their descriptions, a row record per
// table, and a partial-row record ("companion") per table for inserts and updates.

struct SongDbColumn {
    std::string name;
    std::string sqlType;  // INTEGER, TEXT or REAL
    bool nullable = false;
    std::string constraint;  // "PRIMARY KEY AUTOINCREMENT", "UNIQUE", "REFERENCES shows (id)" or ""
};

// A table as declared: columns in order, `id` its primary key. Two descriptions are equal, and
// hash alike, when they name the same table.
struct SongDbTableInfo {
    std::string name;
    std::vector<SongDbColumn> columns;
    std::string primaryKey = "id";

    std::string createSql() const;  // CREATE TABLE IF NOT EXISTS ...
    std::string columnList() const;  // the columns in order, comma separated, for SELECT
    bool operator==(const SongDbTableInfo& other) const { return name == other.name; }
};

const SongDbTableInfo& libraryTracksTable();
const SongDbTableInfo& showsTable();
const SongDbTableInfo& setlistItemsTable();
// In creation order: library_tracks, shows, setlist_items.
std::vector<const SongDbTableInfo*> songLibraryTables();

// One field of a partial row: absent, or present with a value (which, for a nullable column,
// may itself be null: a present std::nullopt).
template <typename T>
class SongDbValue {
public:
    SongDbValue() = default;
    SongDbValue(T value) : value_(std::move(value)) {}  // NOLINT: present
    static SongDbValue absent() { return {}; }

    bool present() const { return value_.has_value(); }
    const T& get() const { return *value_; }
    bool operator==(const SongDbValue&) const = default;

private:
    std::optional<T> value_;
};

// A value as SQLite stores it: NULL, INTEGER, REAL or TEXT.
using SongDbSqlValue = std::variant<std::monostate, qint64, double, QString>;
struct SongDbAssignment {
    std::string column;
    SongDbSqlValue value;
};

// Whole seconds since the epoch, the fraction dropped; read back as local time.
qint64 songDbSeconds(const QDateTime& time);
QDateTime songDbDateTime(qint64 seconds);

// songDbDateTime for a read of the whole track list: every local time Qt makes has the C library
// look at the zone file again (a file status call each, several microseconds), which for a whole
// library cost more than reading it. The system's zone, fetched once, gives the same instants and
// the same local dates and times; when it disagrees with the local time now, or cannot be had,
// each value goes through songDbDateTime. Reads of a few rows keep songDbDateTime: its value is
// held in place, where one made in a zone is held apart, so the search's copies of the tracks it
// keeps stay cheap. [database thread]
class SongDbLocalTimes {
public:
    SongDbLocalTimes();
    QDateTime at(qint64 seconds) const;

private:
    std::optional<QTimeZone> zone_;
};

// Writes only the given columns. An insert that lacks a required column (NOT NULL, other than the
// primary key) is refused with SongDbException naming it, before SQLite sees it. Answers the new
// row's id. [database thread]
qint64 songDbInsert(SongDbConnection& connection, const SongDbTableInfo& table,
                    const std::vector<SongDbAssignment>& values);
// UPDATE ... SET the given columns WHERE id = `id`; answers the number of rows changed (nothing
// is written when no column is given). [database thread]
int songDbUpdateById(SongDbConnection& connection, const SongDbTableInfo& table,
                     const std::vector<SongDbAssignment>& values, qint64 id);
void songDbBind(SongDbStatement& statement, int index, const SongDbSqlValue& value);

struct LibraryTrackRow {
    qint64 id = 0;
    QString title;
    std::optional<QString> artist;
    QString localFilePath;
    QString fileHash;
    std::optional<double> durationSeconds;
    QString format;
    QDateTime addedAt;

    bool operator==(const LibraryTrackRow&) const = default;
    std::size_t hash() const;
    QString toString() const;  // "LibraryTrackRow(id: 1, title: ..., ...)"
    nlohmann::ordered_json toJson() const;

    // From the columns of `libraryTracksTable().columnList()`, starting at column 0; a read of
    // the whole list passes the local times it makes them with.
    static LibraryTrackRow read(const SongDbStatement& statement);
    static LibraryTrackRow read(const SongDbStatement& statement, const SongDbLocalTimes& times);
    LibraryTrack toRecord() const&;
    LibraryTrack toRecord() &&;  // takes the texts over instead of sharing them
    static LibraryTrackRow fromRecord(const LibraryTrack& track);
};

struct ShowRow {
    qint64 id = 0;
    QString name;
    QDateTime createdAt;
    std::optional<QDateTime> scheduledAt;

    bool operator==(const ShowRow&) const = default;
    std::size_t hash() const;
    QString toString() const;
    nlohmann::ordered_json toJson() const;

    static ShowRow read(const SongDbStatement& statement);
    Show toRecord() const;
    static ShowRow fromRecord(const Show& show);
};

struct SetlistItemRow {
    qint64 id = 0;
    qint64 showId = 0;
    qint64 trackId = 0;
    qint64 position = 0;
    std::optional<QString> presetId;
    std::optional<double> bpm;
    std::optional<QString> musicalKey;
    std::optional<QString> tuning;

    bool operator==(const SetlistItemRow&) const = default;
    std::size_t hash() const;
    QString toString() const;
    nlohmann::ordered_json toJson() const;

    static SetlistItemRow read(const SongDbStatement& statement);
    SetlistItem toRecord() const;
    static SetlistItemRow fromRecord(const SetlistItem& item);
};

struct LibraryTracksCompanion {
    SongDbValue<qint64> id;
    SongDbValue<QString> title;
    SongDbValue<std::optional<QString>> artist;
    SongDbValue<QString> localFilePath;
    SongDbValue<QString> fileHash;
    SongDbValue<std::optional<double>> durationSeconds;
    SongDbValue<QString> format;
    SongDbValue<QDateTime> addedAt;

    bool operator==(const LibraryTracksCompanion&) const = default;
    // The present fields, by column name, in column order.
    std::vector<SongDbAssignment> assignments() const;
};

struct ShowsCompanion {
    SongDbValue<qint64> id;
    SongDbValue<QString> name;
    SongDbValue<QDateTime> createdAt;
    SongDbValue<std::optional<QDateTime>> scheduledAt;

    bool operator==(const ShowsCompanion&) const = default;
    std::vector<SongDbAssignment> assignments() const;
};

struct SetlistItemsCompanion {
    SongDbValue<qint64> id;
    SongDbValue<qint64> showId;
    SongDbValue<qint64> trackId;
    SongDbValue<qint64> position;
    SongDbValue<std::optional<QString>> presetId;
    SongDbValue<std::optional<double>> bpm;
    SongDbValue<std::optional<QString>> musicalKey;
    SongDbValue<std::optional<QString>> tuning;

    bool operator==(const SetlistItemsCompanion&) const = default;
    std::vector<SongDbAssignment> assignments() const;
};

}  // namespace tavrix

template <>
struct std::hash<tavrix::SongDbTableInfo> {
    std::size_t operator()(const tavrix::SongDbTableInfo& table) const { return std::hash<std::string>()(table.name); }
};
template <>
struct std::hash<tavrix::LibraryTrackRow> {
    std::size_t operator()(const tavrix::LibraryTrackRow& row) const { return row.hash(); }
};
template <>
struct std::hash<tavrix::ShowRow> {
    std::size_t operator()(const tavrix::ShowRow& row) const { return row.hash(); }
};
template <>
struct std::hash<tavrix::SetlistItemRow> {
    std::size_t operator()(const tavrix::SetlistItemRow& row) const { return row.hash(); }
};
