/*
 * Turns song library rows into SQL and back, and gives each row a hash, a text form and a JSON
 * form. On the way in, a companion's present fields become column assignments, which the insert or
 * update writes into its SQL as placeholders and then binds in the same order. On the way out, a
 * statement selected with a table's column list is read by position into a row, which converts to
 * a domain record. The table descriptions drive the SQL, so their column order has to match the
 * readers. Date-times are whole seconds in the database but milliseconds in JSON and in hashes.
 */
#include "features/songs/infrastructure/song_library_tables.h"

#include "features/songs/infrastructure/song_library_connection.h"
#include "features/songs/infrastructure/song_library_result.h"

#include <QHash>

#include <charconv>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

SongDbTableInfo makeTable(std::string name, std::vector<SongDbColumn> columns) {
    SongDbTableInfo table;
    table.name = std::move(name);
    table.columns = std::move(columns);
    return table;
}

// ---- hashing

void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
std::size_t hashOf(qint64 v) { return std::hash<qint64>()(v); }
std::size_t hashOf(double v) { return std::hash<double>()(v); }
std::size_t hashOf(const QString& v) { return qHash(v); }
// Hashes the instant, not the time zone, because QDateTime compares equal for the same instant in
// different zones and equal rows must hash alike.
std::size_t hashOf(const QDateTime& v) { return std::hash<qint64>()(v.toMSecsSinceEpoch()); }
template <typename T>
std::size_t hashOf(const std::optional<T>& v) {
    // Null hashes to 0. A present value whose own hash is 0 gives 0 * 31 + 1 = 1, so the two stay
    // apart.
    return v ? hashOf(*v) * 31 + 1 : 0;
}
// Folds the fields into one seed from left to right, so swapping the values of two fields normally
// changes the result. The hashOf overloads must stand above this template: the field types are Qt,
// std or built-in ones, so argument-dependent lookup would not find overloads declared later in
// this namespace.
template <typename... Fields>
std::size_t hashAll(const Fields&... fields) {
    std::size_t seed = 0;
    (mix(seed, hashOf(fields)), ...);
    return seed;
}

// ---- text form

QString textOf(qint64 v) { return QString::number(v); }
// Shortest decimal text that reads back as the same double, independent of the locale.
QString textOf(double v) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v);
    QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
    // Marks whole numbers as reals: 120 comes out of to_chars as "120" and becomes "120.0", while
    // "128.5" and "1e+30" stay as they are. The test for 'n' leaves "inf" and "nan" without a
    // suffix.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}
QString textOf(const QString& v) { return v; }
QString textOf(const QDateTime& v) { return v.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }
template <typename T>
QString textOf(const std::optional<T>& v) {
    return v ? textOf(*v) : QStringLiteral("null");
}

// Builds "Record(name: value, name: value)" through chained add calls. The closing parenthesis is
// added only to the copy that done returns, so text_ itself stays open.
class TextForm {
public:
    explicit TextForm(const char* record) : text_(QString::fromLatin1(record) + QLatin1Char('(')) {}
    template <typename T>
    TextForm& add(const char* name, const T& value) {
        if (!first_) text_ += QStringLiteral(", ");
        first_ = false;
        text_ += QString::fromLatin1(name) + QStringLiteral(": ") + textOf(value);
        return *this;
    }
    QString done() const { return text_ + QLatin1Char(')'); }

private:
    QString text_;
    bool first_ = true;
};

// ---- JSON form: date-times as milliseconds since the epoch

Json jsonOf(qint64 v) { return v; }
Json jsonOf(double v) { return v; }
// The JSON library expects UTF-8 strings, which is what toStdString yields.
Json jsonOf(const QString& v) { return v.toStdString(); }
Json jsonOf(const QDateTime& v) { return v.toMSecsSinceEpoch(); }
template <typename T>
Json jsonOf(const std::optional<T>& v) {
    return v ? jsonOf(*v) : Json(nullptr);
}

// ---- SQL values

SongDbSqlValue sqlOf(qint64 v) { return v; }
SongDbSqlValue sqlOf(double v) { return v; }
SongDbSqlValue sqlOf(const QString& v) { return v; }
// Goes through songDbSeconds, so a stored time loses its milliseconds, unlike the JSON form.
SongDbSqlValue sqlOf(const QDateTime& v) { return songDbSeconds(v); }
template <typename T>
SongDbSqlValue sqlOf(const std::optional<T>& v) {
    // An empty variant holds std::monostate, which songDbBind turns into NULL.
    return v ? sqlOf(*v) : SongDbSqlValue{};
}

// Keeps the two kinds of "nothing" apart: an absent field adds no assignment, so an update leaves
// the column alone, while a present std::nullopt adds one that writes NULL.
template <typename T>
void assign(std::vector<SongDbAssignment>& out, const char* column, const SongDbValue<T>& value) {
    if (value.present()) out.push_back({column, sqlOf(value.get())});
}

std::optional<QDateTime> optionalDateTime(const SongDbStatement& statement, int column) {
    // NULL is tested before the integer is read, so that an unset time stays absent instead of
    // becoming a date.
    if (statement.isNull(column)) return std::nullopt;
    return songDbDateTime(statement.integer(column));
}

// Quoting makes SQLite read the name as an identifier even where it is also a keyword.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

// ---- descriptions

std::string SongDbTableInfo::createSql() const {
    // The id column, for instance, becomes "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT.
    // Because of IF NOT EXISTS, a table already in the database keeps its old shape: changing a
    // description does not alter it.
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(name) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& column = columns[i];
        if (i > 0) sql += ", ";
        sql += quoted(column.name) + " " + column.sqlType + (column.nullable ? " NULL" : " NOT NULL");
        if (!column.constraint.empty()) sql += " " + column.constraint;
    }
    return sql + ");";
}

std::string SongDbTableInfo::columnList() const {
    std::string list;
    for (const auto& column : columns) list += (list.empty() ? "" : ", ") + quoted(column.name);
    return list;
}

// Built on the first call and kept for the life of the program, so references and pointers to it
// stay valid. LibraryTrackRow::read takes the columns by position, so a change of order or a new
// column here must be made there too. UNIQUE on file_hash lets SQLite hold one track per hash.
const SongDbTableInfo& libraryTracksTable() {
    static const SongDbTableInfo table = makeTable("library_tracks", {
        {"id", "INTEGER", false, "PRIMARY KEY AUTOINCREMENT"},
        {"title", "TEXT", false, ""},
        {"artist", "TEXT", true, ""},
        {"local_file_path", "TEXT", false, ""},
        {"file_hash", "TEXT", false, "UNIQUE"},
        {"duration_seconds", "REAL", true, ""},
        {"format", "TEXT", false, ""},
        {"added_at", "INTEGER", false, ""},
    });
    return table;
}

const SongDbTableInfo& showsTable() {
    static const SongDbTableInfo table = makeTable("shows", {
        {"id", "INTEGER", false, "PRIMARY KEY AUTOINCREMENT"},
        {"name", "TEXT", false, ""},
        {"created_at", "INTEGER", false, ""},
        {"scheduled_at", "INTEGER", true, ""},
    });
    return table;
}

// SQLite enforces the two REFERENCES only while foreign_keys is on for the connection. Position
// carries no UNIQUE constraint, so the table accepts two items of one show at the same position.
const SongDbTableInfo& setlistItemsTable() {
    static const SongDbTableInfo table = makeTable("setlist_items", {
        {"id", "INTEGER", false, "PRIMARY KEY AUTOINCREMENT"},
        {"show_id", "INTEGER", false, "REFERENCES shows (id)"},
        {"track_id", "INTEGER", false, "REFERENCES library_tracks (id)"},
        {"position", "INTEGER", false, ""},
        {"preset_id", "TEXT", true, ""},
        {"bpm", "REAL", true, ""},
        {"musical_key", "TEXT", true, ""},
        {"tuning", "TEXT", true, ""},
    });
    return table;
}

std::vector<const SongDbTableInfo*> songLibraryTables() {
    // setlist_items comes last because it refers to both other tables.
    return {&libraryTracksTable(), &showsTable(), &setlistItemsTable()};
}

// ---- statements

qint64 songDbSeconds(const QDateTime& time) { return time.toMSecsSinceEpoch() / 1000; }
// Undoes songDbSeconds except for the dropped fraction: 1999 ms is stored as 1 and comes back as
// 1000 ms. The division there truncates toward zero, so -1500 ms is stored as -1, not -2.
QDateTime songDbDateTime(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds); }

SongDbLocalTimes::SongDbLocalTimes() {
    QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime now = QDateTime::currentDateTime();
    // Both offsets are taken for the same `now`, so a clock change between two readings cannot
    // make them differ. If either test fails, zone_ stays empty, which is what sends `at` to
    // songDbDateTime.
    if (zone.isValid() && zone.offsetFromUtc(now) == now.offsetFromUtc()) zone_ = std::move(zone);
}

QDateTime SongDbLocalTimes::at(qint64 seconds) const {
    return zone_ ? QDateTime::fromSecsSinceEpoch(seconds, *zone_) : songDbDateTime(seconds);
}

void songDbBind(SongDbStatement& statement, int index, const SongDbSqlValue& value) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // The branch is chosen at compile time, so no bind overload for std::monostate is
            // needed.
            if constexpr (std::is_same_v<V, std::monostate>) {
                statement.bindNull(index);
            } else {
                statement.bind(index, v);
            }
        },
        value);
}

qint64 songDbInsert(SongDbConnection& connection, const SongDbTableInfo& table,
                    const std::vector<SongDbAssignment>& values) {
    for (const auto& column : table.columns) {
        // Nullable columns may be left out and become NULL. The primary key may be left out too,
        // and SQLite then assigns it.
        if (column.nullable || column.name == table.primaryKey) continue;
        bool given = false;
        for (const auto& value : values) {
            // A required column given as NULL counts as missing, whereas an empty text counts as
            // given.
            if (value.column == column.name && !std::holds_alternative<std::monostate>(value.value)) given = true;
        }
        if (!given)
            throw SongDbException("insercao em " + table.name + " recusada: falta a coluna obrigatoria " + column.name);
    }
    std::string columns;
    std::string marks;
    for (const auto& value : values) {
        columns += (columns.empty() ? "" : ", ") + quoted(value.column);
        marks += marks.empty() ? "?" : ", ?";
    }
    // SQLite has no form with empty column and value lists, hence DEFAULT VALUES. Only a table
    // without required columns gets here with no values; the three described above are refused
    // earlier.
    const std::string sql = values.empty() ? "INSERT INTO " + quoted(table.name) + " DEFAULT VALUES;"
                                           : "INSERT INTO " + quoted(table.name) + " (" + columns + ") VALUES (" + marks + ");";
    SongDbStatement statement(connection, sql);
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
    for (std::size_t i = 0; i < values.size(); ++i) songDbBind(statement, static_cast<int>(i + 1), values[i].value);
    statement.step();
    // Must be read before anything else is inserted on this connection, or it would answer another
    // row's id.
    return connection.lastInsertId();
}

int songDbUpdateById(SongDbConnection& connection, const SongDbTableInfo& table,
                     const std::vector<SongDbAssignment>& values, qint64 id) {
    // An empty SET list would be a syntax error, so this returns before any SQL is built.
    if (values.empty()) return 0;
    std::string sets;
    for (const auto& value : values) sets += (sets.empty() ? "" : ", ") + quoted(value.column) + " = ?";
    SongDbStatement statement(connection, "UPDATE " + quoted(table.name) + " SET " + sets + " WHERE " +
                                              quoted(table.primaryKey) + " = ?;");
    int index = 1;
    for (const auto& value : values) songDbBind(statement, index++, value.value);
    // After the loop, index is one past the last value: with title and artist given they take
    // parameters 1 and 2, and the id takes 3. Unlike the insert, nothing here checks for NULL in a
    // required column; that is left to SQLite's NOT NULL constraint.
    statement.bind(index, id);
    statement.step();
    return connection.changes();
}

// ---- rows

std::size_t LibraryTrackRow::hash() const {
    // Covers the same fields as the defaulted operator==, so equal rows hash alike. A new field
    // belongs in both toString and toJson as well.
    return hashAll(id, title, artist, localFilePath, fileHash, durationSeconds, format, addedAt);
}

QString LibraryTrackRow::toString() const {
    return TextForm("LibraryTrackRow")
        .add("id", id)
        .add("title", title)
        .add("artist", artist)
        .add("localFilePath", localFilePath)
        .add("fileHash", fileHash)
        .add("durationSeconds", durationSeconds)
        .add("format", format)
        .add("addedAt", addedAt)
        .done();
}

Json LibraryTrackRow::toJson() const {
    // A list of pairs that each start with a string becomes a JSON object, and ordered_json keeps
    // the keys in this order.
    return Json{{"id", jsonOf(id)},
                {"title", jsonOf(title)},
                {"artist", jsonOf(artist)},
                {"localFilePath", jsonOf(localFilePath)},
                {"fileHash", jsonOf(fileHash)},
                {"durationSeconds", jsonOf(durationSeconds)},
                {"format", jsonOf(format)},
                {"addedAt", jsonOf(addedAt)}};
}

// Column numbers follow libraryTracksTable and the values fill the fields in declaration order.
// Path and hash are both texts, so swapping columns 3 and 4 would still compile and silently
// exchange them.
LibraryTrackRow LibraryTrackRow::read(const SongDbStatement& s) {
    return {s.integer(0), s.text(1),        s.optionalText(2), s.text(3), s.text(4),
            s.optionalReal(5), s.text(6), songDbDateTime(s.integer(7))};
}

LibraryTrackRow LibraryTrackRow::read(const SongDbStatement& s, const SongDbLocalTimes& times) {
    return {s.integer(0), s.text(1),        s.optionalText(2), s.text(3), s.text(4),
            s.optionalReal(5), s.text(6), times.at(s.integer(7))};
}

LibraryTrack LibraryTrackRow::toRecord() const& {
    return {id, title, artist, localFilePath, fileHash, durationSeconds, format, addedAt};
}

// Chosen for a temporary or moved row. Its texts are moved out, so the row should not be read
// afterwards.
LibraryTrack LibraryTrackRow::toRecord() && {
    return {id,        std::move(title),  std::move(artist), std::move(localFilePath), std::move(fileHash),
            durationSeconds, std::move(format), std::move(addedAt)};
}

LibraryTrackRow LibraryTrackRow::fromRecord(const LibraryTrack& t) {
    return {t.id, t.title, t.artist, t.localFilePath, t.fileHash, t.durationSeconds, t.format, t.addedAt};
}

std::size_t ShowRow::hash() const { return hashAll(id, name, createdAt, scheduledAt); }

QString ShowRow::toString() const {
    return TextForm("ShowRow").add("id", id).add("name", name).add("createdAt", createdAt).add("scheduledAt", scheduledAt).done();
}

Json ShowRow::toJson() const {
    return Json{{"id", jsonOf(id)}, {"name", jsonOf(name)}, {"createdAt", jsonOf(createdAt)}, {"scheduledAt", jsonOf(scheduledAt)}};
}

ShowRow ShowRow::read(const SongDbStatement& s) {
    // created_at is NOT NULL and is read directly; scheduled_at may be NULL and goes through
    // optionalDateTime.
    return {s.integer(0), s.text(1), songDbDateTime(s.integer(2)), optionalDateTime(s, 3)};
}

Show ShowRow::toRecord() const { return {id, name, createdAt, scheduledAt}; }
ShowRow ShowRow::fromRecord(const Show& show) { return {show.id, show.name, show.createdAt, show.scheduledAt}; }

std::size_t SetlistItemRow::hash() const {
    return hashAll(id, showId, trackId, position, presetId, bpm, musicalKey, tuning);
}

QString SetlistItemRow::toString() const {
    return TextForm("SetlistItemRow")
        .add("id", id)
        .add("showId", showId)
        .add("trackId", trackId)
        .add("position", position)
        .add("presetId", presetId)
        .add("bpm", bpm)
        .add("musicalKey", musicalKey)
        .add("tuning", tuning)
        .done();
}

Json SetlistItemRow::toJson() const {
    return Json{{"id", jsonOf(id)},           {"showId", jsonOf(showId)}, {"trackId", jsonOf(trackId)},
                {"position", jsonOf(position)}, {"presetId", jsonOf(presetId)}, {"bpm", jsonOf(bpm)},
                {"musicalKey", jsonOf(musicalKey)}, {"tuning", jsonOf(tuning)}};
}

SetlistItemRow SetlistItemRow::read(const SongDbStatement& s) {
    // The first four columns are NOT NULL and are read plainly, the last four through readers that
    // keep NULL as std::nullopt.
    return {s.integer(0),      s.integer(1),      s.integer(2),      s.integer(3),
            s.optionalText(4), s.optionalReal(5), s.optionalText(6), s.optionalText(7)};
}

SetlistItem SetlistItemRow::toRecord() const {
    return {id, showId, trackId, position, presetId, bpm, musicalKey, tuning};
}

SetlistItemRow SetlistItemRow::fromRecord(const SetlistItem& i) {
    return {i.id, i.showId, i.trackId, i.position, i.presetId, i.bpm, i.musicalKey, i.tuning};
}

// ---- companions

std::vector<SongDbAssignment> LibraryTracksCompanion::assignments() const {
    // The column names are plain strings that the compiler does not check against
    // libraryTracksTable, so a renamed column has to be changed in both places.
    std::vector<SongDbAssignment> out;
    assign(out, "id", id);
    assign(out, "title", title);
    assign(out, "artist", artist);
    assign(out, "local_file_path", localFilePath);
    assign(out, "file_hash", fileHash);
    assign(out, "duration_seconds", durationSeconds);
    assign(out, "format", format);
    assign(out, "added_at", addedAt);
    return out;
}

// With only scheduledAt present as std::nullopt, the list holds one NULL assignment: an update
// clears the schedule and keeps the name.
std::vector<SongDbAssignment> ShowsCompanion::assignments() const {
    std::vector<SongDbAssignment> out;
    assign(out, "id", id);
    assign(out, "name", name);
    assign(out, "created_at", createdAt);
    assign(out, "scheduled_at", scheduledAt);
    return out;
}

// For an insert, show_id, track_id and position must be present, or songDbInsert refuses the list;
// an update may carry any subset.
std::vector<SongDbAssignment> SetlistItemsCompanion::assignments() const {
    std::vector<SongDbAssignment> out;
    assign(out, "id", id);
    assign(out, "show_id", showId);
    assign(out, "track_id", trackId);
    assign(out, "position", position);
    assign(out, "preset_id", presetId);
    assign(out, "bpm", bpm);
    assign(out, "musical_key", musicalKey);
    assign(out, "tuning", tuning);
    return out;
}

}  // namespace tavrix
