#include "features/presets/infrastructure/tavrix_user_preset_store.h"

#include "core/json/tavrix_json_text.h"
#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_batch.h"
#include "features/presets/infrastructure/tavrix_user_preset_index.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

TavrixUserPresetStore::TavrixUserPresetStore(std::shared_ptr<PreferenceStore> preferences,
                                             std::shared_ptr<TavrixPresetVault> vault)
    : preferences_(std::move(preferences)), vault_(std::move(vault)) {}

std::shared_ptr<PreferenceStore> TavrixUserPresetStore::preferences() const {
    return preferences_;
}

std::vector<TavrixUserPreset> TavrixUserPresetStore::readAll(std::string_view text) {
    std::vector<TavrixUserPreset> out;
    forEachReadable(text, [&out](TavrixUserPreset&& preset) { out.push_back(std::move(preset)); });
    return out;
}

void TavrixUserPresetStore::forEachReadable(std::string_view text, const std::function<void(TavrixUserPreset&&)>& take) {
    const TavrixUserPresetIndex index = TavrixUserPresetIndex::build(text, 0);
    for (const TavrixStoredPreset& entry : index.entries) {
        if (entry.tooDeep) {
            std::fprintf(stderr, "TAVRIX PRESETS: preset ignorado: %s\n", kTavrixStoredEntryTooDeep);
            continue;
        }
        try {
            const std::string_view element = index.textOf(entry, text);
            take(TavrixUserPreset::fromJson(Json::parse(element.begin(), element.end())));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TAVRIX PRESETS: preset ignorado: %s\n", e.what());
        }
    }
}

std::vector<TavrixUserPreset> TavrixUserPresetStore::loadAll() const {
    if (loading()) throw TavrixUserPresetsLoading();
    std::vector<TavrixUserPreset> out;
    preferences()->readText(kKey, [&out](std::string_view text) { out = readAll(text); });
    return out;
}

bool TavrixUserPresetStore::loading() const { return TavrixUserPresetShelf::of(*preferences()).restoring(); }

void TavrixUserPresetStore::whenLoaded(QObject* context, std::function<void()> restored) const {
    auto& shelf = TavrixUserPresetShelf::of(*preferences());
    if (!shelf.restoring()) {
        restored();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&shelf, &TavrixUserPresetShelf::restored, context ? context : &shelf, [connection, restored] {
        QObject::disconnect(*connection);
        restored();
    });
}

void TavrixUserPresetStore::readNames(NamesDone done) const {
    // Each preset is read and let go: a collector's list as objects would take gigabytes.
    const auto answer = [](std::string_view text) {
        std::vector<std::pair<QString, QString>> out;
        forEachReadable(text, [&out](TavrixUserPreset&& preset) { out.emplace_back(preset.id, preset.name); });
        return out;
    };
    if (!vault_) {
        try {
            if (loading()) throw TavrixUserPresetsLoading();
            const auto text = preferences()->text(kKey);
            done(answer(text ? std::string_view(*text) : std::string_view()), QString());
        } catch (const std::exception& e) {
            done({}, QString::fromUtf8(e.what()));
        }
        return;
    }
    auto preferences = preferences_;
    auto vault = vault_;
    vault_->serial([preferences, vault, done = std::move(done), answer](TavrixPresetVault::Finished finished) {
        struct Read {
            std::vector<std::pair<QString, QString>> names;
            QString error;
        };
        auto read = std::make_shared<Read>();
        vault->onFileThread(
            [preferences, read, answer] {
                const auto text = preferences->text(kKey);
                try {
                    read->names = answer(text ? std::string_view(*text) : std::string_view());
                } catch (const std::exception& e) {
                    read->error = QString::fromUtf8(e.what());
                }
            },
            [read, finished, done] {
                finished();
                done(std::move(read->names), read->error);
            });
    });
}

std::shared_ptr<const TavrixUserPresetIndex> TavrixUserPresetStore::loadForWrite() const {
    // Before the preference file is read the section looks empty, and a list written then would
    // replace the file's own when the read lands.
    if (!preferences()->isLoaded())
        throw std::runtime_error("the preference file has not been read; nothing was written");
    if (!vault_) throw std::runtime_error("no preset vault to mirror into; nothing was written");
    return TavrixUserPresetShelf::of(*preferences()).index();
}

QString TavrixUserPresetStore::newId(const TavrixUserPresetIndex& stored, qint64 notBefore) const {
    // Never below the last id issued, so two saves in one microsecond or after the clock stepped
    // back still get distinct ids; never one that is already stored. The vault's clock counts for
    // every store of the list; one without a vault only reads, so its own is thrown away.
    TavrixPresetVault::PresetIdClock own;
    TavrixPresetVault::PresetIdClock& clock = vault_ ? vault_->presetIdClock() : own;
    qint64& lastIssuedId = clock.lastIssued;
    qint64 candidate = clock.microsSinceEpoch ? clock.microsSinceEpoch() : QDateTime::currentMSecsSinceEpoch() * 1000;
    if (lastIssuedId != std::numeric_limits<qint64>::min()) candidate = std::max(candidate, lastIssuedId + 1);
    candidate = std::max(candidate, notBefore);
    for (;;) {
        const QString id = QString::number(candidate);
        const bool taken = std::any_of(stored.entries.begin(), stored.entries.end(),
                                       [&id](const TavrixStoredPreset& entry) { return entry.object && entry.id == id; });
        if (!taken) {
            lastIssuedId = candidate;
            return id;
        }
        ++candidate;
    }
}

QString TavrixUserPresetStore::issueId(qint64 notBeforeMicros) const {
    return newId(*TavrixUserPresetShelf::of(*preferences()).index(), notBeforeMicros);
}

void TavrixUserPresetStore::writeAndMirror(const TavrixUserPresetIndex& stored,
                                           const std::function<bool(const TavrixStoredPreset&)>& keep,
                                           const std::vector<std::string_view>& added, std::function<void()> mirrored) {
    auto index = std::make_shared<TavrixUserPresetIndex>();
    index->entries.reserve(stored.entries.size() + added.size());
    const auto addItems = [&index, &added](std::string& text) {
        // Of the final size at once: a list of tens of megabytes that doubles is copied whole.
        std::size_t size = text.size() + 1;
        for (const std::string_view item : added) size += item.size() + 1;
        if (size > text.capacity()) text.reserve(size);
        std::string wrapped;
        for (const std::string_view item : added) {
            if (text.size() > 1) text.push_back(',');
            wrapped.assign("[").append(item).push_back(']');
            for (TavrixStoredPreset entry : TavrixUserPresetIndex::build(wrapped, 0).entries) {
                entry.offset += text.size() - 1;
                index->entries.push_back(std::move(entry));
            }
            text.append(item);
        }
        text.push_back(']');
    };
    if (stored.compact) {
        // The usual list, as this store writes it: changed where it lies, the kept entries slid
        // over the ones that go, so a save among thousands moves at most the entries after it.
        preferences()->editText(kKey, [&](std::string& text) {
            if (text.empty()) text = "[]";
            std::size_t at = 1;
            for (const TavrixStoredPreset& entry : stored.entries) {
                if (!keep(entry)) continue;
                if (at > 1) text[at++] = ',';
                if (entry.offset != at) std::memmove(text.data() + at, text.data() + entry.offset, entry.length);
                TavrixStoredPreset moved = entry;
                moved.offset = at;
                index->entries.push_back(std::move(moved));
                at += entry.length;
            }
            text.resize(at);
            addItems(text);
        });
        index->revision = preferences()->revisionOf(kKey);
        TavrixUserPresetShelf::of(*preferences()).keep(std::move(index));
        vault_->saveSectionOfPreference(kKey, preferences(), std::move(mirrored));
        return;
    }
    // Laid out otherwise: written anew, each entry as the JSON library writes it; the index
    // follows the new text.
    std::string text = "[";
    preferences()->readText(kKey, [&](std::string_view current) {
        text.reserve(current.size() + 2);
        std::string compacted;
        for (const TavrixStoredPreset& entry : stored.entries) {
            if (!keep(entry)) continue;
            if (text.size() > 1) text.push_back(',');
            TavrixStoredPreset moved = entry;
            moved.offset = text.size();
            // As the JSON library writes it: a text laid out by hand is written compactly. One
            // nested too deep is kept as it is: the library writes it a level at a time, on the stack.
            const std::string_view element = entry.tooDeep ? stored.textOf(entry, current)
                                                           : json_text::compactForm(stored.textOf(entry, current), compacted);
            moved.length = element.size();
            text.append(element);
            index->entries.push_back(std::move(moved));
        }
    });
    addItems(text);
    preferences()->setText(kKey, std::move(text));
    index->revision = preferences()->revisionOf(kKey);
    TavrixUserPresetShelf::of(*preferences()).keep(std::move(index));
    // The mirror runs behind earlier vault jobs and takes the section as the preference holds it
    // then: a restore among those jobs may have merged items into it since.
    vault_->saveSectionOfPreference(kKey, preferences(), std::move(mirrored));
}

void TavrixUserPresetStore::save(const QString& name, const TavrixPresetValues& values,
                                 std::optional<QString> cabinetIrId, std::optional<QString> existingId, SaveDone done) {
    TavrixUserPreset entry{QString(), name, values.copy(), std::move(cabinetIrId)};
    // Read, change and write the preference in one step on the UI thread: nothing can come
    // between, and the preference holds the new list before any mirror work is queued.
    std::shared_ptr<const TavrixUserPresetIndex> stored;
    try {
        stored = loadForWrite();
    } catch (const std::exception& e) {
        if (done) done(std::nullopt, QString::fromUtf8(e.what()));
        return;
    }
    entry.id = existingId ? *existingId : newId(*stored);
    const QString id = entry.id;
    const std::string text = TavrixUserPresetBatch::compactText(entry);
    writeAndMirror(
        *stored, [&id](const TavrixStoredPreset& item) { return !(item.object && item.id == id); }, {text},
        [entry, done] {
            if (done) done(entry, QString());
        });
}

void TavrixUserPresetStore::saveBatch(const std::vector<TavrixUserPreset>& presets, DeleteDone done) {
    TavrixUserPresetBatch batch;
    for (const TavrixUserPreset& preset : presets) batch.add(preset);
    saveBatch(batch, std::move(done));
}

void TavrixUserPresetStore::saveBatch(const TavrixUserPresetBatch& presets, DeleteDone done) {
    std::shared_ptr<const TavrixUserPresetIndex> stored;
    try {
        stored = loadForWrite();
    } catch (const std::exception& e) {
        if (done) done(QString::fromUtf8(e.what()));
        return;
    }
    // As saving them one by one: the stored entries without any of their ids, then the last of
    // each id in the order of those last ones.
    std::unordered_map<QString, std::size_t> last;
    for (std::size_t i = 0; i < presets.size(); ++i) last[presets.idAt(i)] = i;
    std::vector<std::string_view> added;
    added.reserve(last.size());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (last[presets.idAt(i)] == i) added.push_back(presets.textAt(i));
    }
    writeAndMirror(
        *stored, [&last](const TavrixStoredPreset& item) { return !(item.object && item.id && last.count(*item.id) > 0); },
        added, [done] {
            if (done) done(QString());
        });
}

void TavrixUserPresetStore::remove(const QString& id, DeleteDone done) {
    std::shared_ptr<const TavrixUserPresetIndex> stored;
    try {
        stored = loadForWrite();
    } catch (const std::exception& e) {
        if (done) done(QString::fromUtf8(e.what()));
        return;
    }
    writeAndMirror(
        *stored, [&id](const TavrixStoredPreset& item) { return !(item.object && item.id == id); }, {}, [done] {
            if (done) done(QString());
        });
}

}  // namespace tavrix
