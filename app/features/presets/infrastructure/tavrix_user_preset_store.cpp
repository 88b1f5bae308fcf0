#include "features/presets/infrastructure/tavrix_user_preset_store.h"

#include "core/json/tavrix_json_entries.h"
#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

std::function<qint64()>& clock() {
    static std::function<qint64()> fn = [] { return QDateTime::currentMSecsSinceEpoch() * 1000; };
    return fn;
}

qint64 lastIssuedId = std::numeric_limits<qint64>::min();

bool hasId(const Json& item, const QString& id) {
    if (!item.is_object()) return false;
    const auto it = item.find("id");
    return it != item.end() && it->is_string() && it->get<std::string>() == id.toStdString();
}

}  // namespace

TavrixUserPresetStore::TavrixUserPresetStore(std::shared_ptr<PreferenceStore> preferences,
                                             std::shared_ptr<TavrixPresetVault> vault)
    : preferences_(std::move(preferences)), vault_(std::move(vault)) {}

std::shared_ptr<PreferenceStore> TavrixUserPresetStore::preferences() const {
    return preferences_;
}

void TavrixUserPresetStore::setClock(std::function<qint64()> microsSinceEpoch) {
    clock() = microsSinceEpoch ? std::move(microsSinceEpoch)
                               : std::function<qint64()>([] { return QDateTime::currentMSecsSinceEpoch() * 1000; });
    // Ids follow the new clock from its own first reading; those already stored stay unique.
    lastIssuedId = std::numeric_limits<qint64>::min();
}

Json TavrixUserPresetStore::loadRaw() const {
    const auto text = preferences()->getString(kKey);
    if (!text || text->isEmpty()) return Json::array();
    const QByteArray bytes = text->toUtf8();
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded() || !value.is_array())
        throw std::runtime_error("tavrix_user_presets_v1 is not a JSON array");
    return value;
}

Json TavrixUserPresetStore::loadForWrite() const {
    // Before the preference file is read the section looks empty, and a list written then would
    // replace the file's own when the read lands.
    if (!preferences()->isLoaded())
        throw std::runtime_error("the preference file has not been read; nothing was written");
    if (!vault_) throw std::runtime_error("no preset vault to mirror into; nothing was written");
    return loadRaw();
}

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

QString TavrixUserPresetStore::issueId() const { return newId(loadRaw()); }

void TavrixUserPresetStore::writeAndMirror(Json items, std::function<void()> mirrored) {
    preferences()->setString(kKey, QString::fromStdString(items.dump(-1, ' ', false, Json::error_handler_t::replace)));
    // The mirror runs behind earlier vault jobs; a restore among them may have merged items into
    // the preference since, and a copy of `items` would then drop them from the file.
    auto self = *this;
    vault_->saveSection(
        kKey,
        [self, items = std::move(items)]() mutable {
            try {
                return self.loadRaw();
            } catch (const std::exception&) {
                return std::move(items);  // the section was replaced by something unreadable
            }
        },
        std::move(mirrored));
}

void TavrixUserPresetStore::save(const QString& name, const TavrixPresetValues& values,
                                 std::optional<QString> cabinetIrId, std::optional<QString> existingId, SaveDone done) {
    TavrixUserPreset entry{QString(), name, values.copy(), std::move(cabinetIrId)};
    // Read, change and write the preference in one step on the UI thread: nothing can come
    // between, and the preference holds the new list before any mirror work is queued.
    Json stored;
    try {
        stored = loadForWrite();
    } catch (const std::exception& e) {
        if (done) done(std::nullopt, QString::fromUtf8(e.what()));
        return;
    }
    entry.id = existingId ? *existingId : newId(stored);
    Json items = Json::array();
    for (auto& item : stored) {
        if (!hasId(item, entry.id)) items.push_back(std::move(item));
    }
    items.push_back(entry.toJson());
    writeAndMirror(std::move(items), [entry, done] {
        if (done) done(entry, QString());
    });
}

void TavrixUserPresetStore::saveBatch(const std::vector<TavrixUserPreset>& presets, DeleteDone done) {
    Json items;
    try {
        items = loadForWrite();
    } catch (const std::exception& e) {
        if (done) done(QString::fromUtf8(e.what()));
        return;
    }
    std::vector<std::pair<std::string, Json>> added;
    added.reserve(presets.size());
    for (const auto& preset : presets) added.emplace_back(preset.id.toStdString(), preset.toJson());
    writeAndMirror(tavrixReplaceEntriesById(std::move(items), std::move(added)), [done] {
        if (done) done(QString());
    });
}

void TavrixUserPresetStore::remove(const QString& id, DeleteDone done) {
    Json stored;
    try {
        stored = loadForWrite();
    } catch (const std::exception& e) {
        if (done) done(QString::fromUtf8(e.what()));
        return;
    }
    Json items = Json::array();
    for (auto& item : stored) {
        if (!hasId(item, id)) items.push_back(std::move(item));
    }
    writeAndMirror(std::move(items), [done] {
        if (done) done(QString());
    });
}

}  // namespace tavrix
