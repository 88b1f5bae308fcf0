/*
 * Keeps the user presets as one JSON array under a single preference key. Saving and removing run
 * as jobs on the vault's serial queue: each reads the whole array, drops the entry with the
 * affected id, writes the result back and passes it to the vault's mirror. They work on the raw
 * JSON, not on parsed presets, so elements this code cannot read survive a rewrite. The clock and
 * the last issued id are shared by the whole process.
 */
#include "features/live_deck/infrastructure/tavrix_user_preset_store.h"

#include "core/prefs/preference_store.h"
#include "features/live_deck/infrastructure/tavrix_preset_vault.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

// Microseconds built from a millisecond reading, so two calls within one millisecond return the
// same number; `newId` separates them.
std::function<qint64()>& clock() {
    static std::function<qint64()> fn = [] { return QDateTime::currentMSecsSinceEpoch() * 1000; };
    return fn;
}

// The minimum value means no id has been issued since the clock was set.
qint64 lastIssuedId = std::numeric_limits<qint64>::min();

// An element that is no object, or whose id is missing or not a string, matches nothing, so the
// filtering loops keep it.
bool hasId(const Json& item, const QString& id) {
    if (!item.is_object()) return false;
    const auto it = item.find("id");
    return it != item.end() && it->is_string() && it->get<std::string>() == id.toStdString();
}

}  // namespace

TavrixUserPresetStore::TavrixUserPresetStore(std::shared_ptr<PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

std::shared_ptr<PreferenceStore> TavrixUserPresetStore::preferences() const {
    return preferences_ ? preferences_ : PreferenceStore::shared();
}

void TavrixUserPresetStore::setClock(std::function<qint64()> microsSinceEpoch) {
    clock() = microsSinceEpoch ? std::move(microsSinceEpoch)
                               : std::function<qint64()>([] { return QDateTime::currentMSecsSinceEpoch() * 1000; });
    // Ids follow the new clock from its own first reading; those already stored stay unique.
    lastIssuedId = std::numeric_limits<qint64>::min();
}

// Missing or empty text counts as no presets, but unreadable text throws: treating it as empty
// would let the next save overwrite it.
Json TavrixUserPresetStore::loadRaw() const {
    const auto text = preferences()->getString(kKey);
    if (!text || text->isEmpty()) return Json::array();
    const QByteArray bytes = text->toUtf8();
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded() || !value.is_array())
        throw std::runtime_error("tavrix_user_presets_v1 is not a JSON array");
    return value;
}

// One bad element is logged and skipped without losing the rest; an unreadable array still throws
// to the caller.
std::vector<TavrixUserPreset> TavrixUserPresetStore::loadAll() const {
    std::vector<TavrixUserPreset> out;
    for (const auto& element : loadRaw()) {
        try {
            out.push_back(TavrixUserPreset::fromJson(element));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TAVRIX PRESETS: preset ignorado: %s\n", e.what());
        }
    }
    return out;
}

QString TavrixUserPresetStore::newId(const Json& stored) {
    // Never below the last id issued, so two saves in one microsecond or after the clock stepped
    // back still get distinct ids; never one that is already stored.
    qint64 candidate = clock()();
    // With a last id of 5000 and a clock reading 4990, the candidate becomes 5001; if "5001" is
    // already stored, the loop goes on to 5002.
    if (lastIssuedId != std::numeric_limits<qint64>::min()) candidate = std::max(candidate, lastIssuedId + 1);
    for (;;) {
        const QString id = QString::number(candidate);
        const bool taken = std::any_of(stored.begin(), stored.end(), [&id](const Json& item) { return hasId(item, id); });
        if (!taken) {
            lastIssuedId = candidate;
            return id;
        }
        ++candidate;
    }
}

void TavrixUserPresetStore::writeAndMirror(Json items, std::function<void()> mirrored) {
    // Invalid UTF-8 is replaced instead of making `dump` throw. The text must be made before
    // `items` is moved into the mirror call.
    preferences()->setString(kKey, QString::fromStdString(items.dump(-1, ' ', false, Json::error_handler_t::replace)));
    TavrixPresetVault::saveSection(kKey, std::move(items), std::move(mirrored));
}

void TavrixUserPresetStore::save(const QString& name, const TavrixPresetValues& values,
                                 std::optional<QString> cabinetIrId, std::optional<QString> existingId, SaveDone done) {
    // The job captures this copy, so it does not depend on the store object still existing when it
    // runs.
    auto self = *this;  // the store holds no state but its preference handle
    TavrixUserPreset entry{QString(), name, values.copy(), std::move(cabinetIrId)};
    TavrixPresetVault::serial([self, entry = std::move(entry), existingId = std::move(existingId),
                               done = std::move(done)](TavrixPresetVault::Finished finished) mutable {
        // Read inside the job, not before queueing, so the list includes what earlier jobs wrote.
        Json stored;
        try {
            stored = self.loadRaw();
        } catch (const std::exception& e) {
            // Nothing has been written here, so the stored text stays as it was; the job is ended
            // before the caller hears of the error.
            finished();
            if (done) done(std::nullopt, QString::fromUtf8(e.what()));
            return;
        }
        // An existing id replaces its entry, which moves to the end of the list; an existing id
        // that is not stored is simply added.
        entry.id = existingId ? *existingId : newId(stored);
        Json items = Json::array();
        for (auto& item : stored) {
            if (!hasId(item, entry.id)) items.push_back(std::move(item));
        }
        items.push_back(entry.toJson());
        // The mirror job queues behind this one; this job ends once the preference is written.
        self.writeAndMirror(std::move(items), [entry, done] {
            if (done) done(entry, QString());
        });
        finished();
    });
}

void TavrixUserPresetStore::remove(const QString& id, DeleteDone done) {
    auto self = *this;
    TavrixPresetVault::serial([self, id, done = std::move(done)](TavrixPresetVault::Finished finished) mutable {
        Json stored;
        try {
            stored = self.loadRaw();
        } catch (const std::exception& e) {
            finished();
            if (done) done(QString::fromUtf8(e.what()));
            return;
        }
        Json items = Json::array();
        for (auto& item : stored) {
            // An id that is not stored removes nothing: the same elements are written back and no
            // error is reported.
            if (!hasId(item, id)) items.push_back(std::move(item));
        }
        self.writeAndMirror(std::move(items), [done] {
            if (done) done(QString());
        });
        finished();
    });
}

}  // namespace tavrix
