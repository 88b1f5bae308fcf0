/*
 * Reads and rewrites the whole favourites list as one JSON text in the preference store. toggle()
 * starts from what loadAll() returns, so it writes back a list already rid of repeats along with
 * its own change. Since each write replaces the full list, two toggles must not overlap.
 */
#include "features/profile/infrastructure/tavrix_favorite_preset_store.h"

#include "core/logging/tavrix_console_log.h"
#include "core/prefs/preference_store.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tavrix {

TavrixFavoritePresetStore::TavrixFavoritePresetStore(std::shared_ptr<PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

std::shared_ptr<PreferenceStore> TavrixFavoritePresetStore::preferences() const {
    return preferences_;
}

QStringList TavrixFavoritePresetStore::loadAll() const {
    QStringList ids;
    const auto stored = preferences()->getString(kKey);
    if (!stored || stored->isEmpty()) return ids;
    const std::string text = stored->toStdString();
    // The false argument turns exceptions off: broken text gives a discarded value, for which
    // is_array() is false.
    const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    bool readable = json.is_array();
    if (readable) {
        for (const auto& element : json) {
            if (!element.is_string()) {
                readable = false;
                break;
            }
            const QString id = QString::fromStdString(element.get<std::string>());
            // The first occurrence keeps its place, so a, b, a reads as a, b.
            if (!ids.contains(id)) ids.push_back(id);
        }
    }
    // One element that is not text rejects the whole list, including the ids gathered before it.
    if (!readable) {
        tavrixConsoleLog(QStringLiteral("TAVRIX PROFILE: favoritos ilegíveis ignorados"));
        return {};
    }
    return ids;
}

bool TavrixFavoritePresetStore::toggle(const QString& id) {
    QStringList ids = loadAll();
    const bool added = !ids.contains(id);
    if (added) {
        ids.push_back(id);
    } else {
        ids.removeAll(id);
    }
    auto array = nlohmann::ordered_json::array();
    for (const QString& each : ids) array.push_back(each.toStdString());
    preferences()->setString(kKey, QString::fromStdString(array.dump()));
    return added;
}

}  // namespace tavrix
