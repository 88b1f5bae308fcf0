#pragma once

#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_preset_vault_text.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace tavrix::test {

// The vault as the app reads it (its file, else its backup), each member parsed: what a start or a
// mirror write would find there. Throws as the vault's reading does.
inline std::optional<nlohmann::ordered_json> presetVaultJson(const TavrixPresetVault& vault) {
    const std::optional<TavrixVaultText> text = vault.readText();
    if (!text) return std::nullopt;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const TavrixVaultText::Member& member : text->members) {
        const std::string_view value = member.value();
        object[member.key] = nlohmann::ordered_json::parse(value.begin(), value.end());
    }
    return object;
}

}  // namespace tavrix::test
