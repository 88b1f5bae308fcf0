/*
 * Keeps the song boards as JSON text in the preference store and copies them to the preset vault.
 * Each write first passes checkWritable, builds the whole new array in memory and hands it to
 * writeAndMirror, which sets the preference and then queues the vault job. Failures before that
 * point reach the caller through `done` with the preference untouched. The provider at the end
 * reads through a store that has no vault.
 */
#include "features/songs/infrastructure/tavrix_song_preset_store.h"

#include "core/json/tavrix_json_entries.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "core/logging/tavrix_console_log.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"

#include <stdexcept>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

// An entry that is no object, or whose id is missing or not a string, matches nothing, so save and
// remove carry it over.
bool hasId(const Json& item, const QString& id) {
    if (!item.is_object()) return false;
    const auto it = item.find("id");
    return it != item.end() && it->is_string() && it->get<std::string>() == id.toStdString();
}

// Indent -1 puts everything on one line, and the replace handler substitutes invalid UTF-8 where
// dump would otherwise throw.
QString compact(const Json& items) {
    return QString::fromStdString(items.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

TavrixSongPresetStore::TavrixSongPresetStore(std::shared_ptr<PreferenceStore> preferences,
                                             std::shared_ptr<TavrixPresetVault> vault)
    : preferences_(std::move(preferences)), vault_(std::move(vault)) {}

void TavrixSongPresetStore::checkWritable() const {
    // Before the preference file is read the list looks empty; writing then would replace it.
    if (!preferences()->isLoaded())
        throw std::runtime_error("the preference file has not been read; nothing was written");
    if (!vault_) throw std::runtime_error("no preset vault to mirror into; nothing was written");
}

std::shared_ptr<PreferenceStore> TavrixSongPresetStore::preferences() const {
    return preferences_;
}

// Absent or empty text is an empty list, but damaged text throws, which stops save, saveBatch and
// remove before they overwrite it.
Json TavrixSongPresetStore::loadRaw() const {
    const auto text = preferences()->getString(kKey);
    if (!text || text->isEmpty()) return Json::array();
    const QByteArray bytes = text->toUtf8();
    // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) throw std::runtime_error("tavrix_song_boards_v1 is not valid JSON");
    if (!value.is_array()) throw std::runtime_error("tavrix_song_boards_v1 is not a JSON array");
    return value;
}

std::vector<TavrixSongBoard> TavrixSongPresetStore::loadAll() const {
    std::vector<TavrixSongBoard> out;
    for (const auto& element : loadRaw()) {
        try {
            out.push_back(TavrixSongBoard::fromJson(element));
        } catch (const std::exception& e) {
            tavrixConsoleLog(QStringLiteral("TAVRIX SONGS: música ignorada: ") + QString::fromUtf8(e.what()));
        }
    }
    return out;
}

void TavrixSongPresetStore::writeAndMirror(Json items, Done done) {
    // Set before the job is queued, so that the job reads back this write or a newer state.
    preferences()->setString(kKey, compact(items));
    // The mirror waits behind earlier vault jobs; a restore among them may have merged boards
    // into the preference since, so it takes the section as it is when it starts. It lands after
    // the preference file, never before it.
    auto self = *this;
    // The job carries a copy of the store, whose shared pointers keep the preference store and
    // vault alive even if the original store is gone.
    vault_->saveSection(
        kKey,
        [self, items = std::move(items)]() mutable {
            try {
                return self.loadRaw();
            } catch (const std::exception&) {
                // The list built at call time serves only when the preference cannot be read back
                // as an array.
                return std::move(items);
            }
        },
        [done] {
            if (done) done(QString());
        },
        preferences());
}

void TavrixSongPresetStore::save(const TavrixSongBoard& board, Done done) {
    Json stored;
    try {
        checkWritable();
        stored = loadRaw();
    } catch (const std::exception& e) {
        if (done) done(QString::fromUtf8(e.what()));
        return;
    }
    Json items = Json::array();
    // Saving id b into [a, b, c] gives [a, c, b]. Every duplicate of b is dropped, so one copy
    // remains.
    for (auto& item : stored) {
        if (!hasId(item, board.id)) items.push_back(std::move(item));
    }
    items.push_back(board.toJson());
    writeAndMirror(std::move(items), std::move(done));
}

void TavrixSongPresetStore::saveBatch(const std::vector<TavrixSongBoard>& boards, Done done) {
    Json items;
    try {
        checkWritable();
        items = loadRaw();
    } catch (const std::exception& e) {
        if (done) done(QString::fromUtf8(e.what()));
        return;
    }
    std::vector<std::pair<std::string, Json>> added;
    added.reserve(boards.size());
    // Pairs stay in the caller's order, because the outcome has to equal saving the boards one
    // after another.
    for (const auto& board : boards) added.emplace_back(board.id.toStdString(), board.toJson());
    writeAndMirror(tavrixReplaceEntriesById(std::move(items), std::move(added)), std::move(done));
}

void TavrixSongPresetStore::remove(const QString& id, Done done) {
    Json stored;
    try {
        checkWritable();
        stored = loadRaw();
    } catch (const std::exception& e) {
        if (done) done(QString::fromUtf8(e.what()));
        return;
    }
    Json items = Json::array();
    for (auto& item : stored) {
        if (!hasId(item, id)) items.push_back(std::move(item));
    }
    writeAndMirror(std::move(items), std::move(done));
}

// Does not read the stored list, so it works even when that text is damaged, and it drops entries
// that the other writers would carry over. An empty vector writes [].
void TavrixSongPresetStore::saveAll(const std::vector<TavrixSongBoard>& boards, Done done) {
    try {
        checkWritable();
    } catch (const std::exception& e) {
        if (done) done(QString::fromUtf8(e.what()));
        return;
    }
    Json items = Json::array();
    for (const auto& board : boards) items.push_back(board.toJson());
    writeAndMirror(std::move(items), std::move(done));
}

const Provider<const TavrixSongBoardsState> tavrixSongBoardsProvider(
    "tavrixSongBoardsProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        auto state = std::make_shared<TavrixSongBoardsState>();
        try {
            // Watching the store provider rebuilds this state when a different preference store is
            // provided.
            state->boards = TavrixSongPresetStore(ref.watch(preferenceStoreProvider)).loadAll();
        } catch (const std::exception& e) {
            // A failed read becomes part of the state, with `boards` left empty, instead of an
            // exception for whoever watches.
            state->error = QString::fromUtf8(e.what());
        }
        return std::const_pointer_cast<const TavrixSongBoardsState>(state);
    });

}  // namespace tavrix
