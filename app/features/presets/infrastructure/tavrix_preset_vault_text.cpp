#include "features/presets/infrastructure/tavrix_preset_vault_text.h"

#include "core/json/tavrix_json_text.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/presets/domain/tavrix_user_preset.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace tavrix {

std::string tavrixCompactJson(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void TavrixVaultText::writeTo(const std::function<bool(std::string_view)>& write) const {
    if (members.empty()) {
        write("{}");
        return;
    }
    constexpr size_t kPiece = size_t(1) << 20;
    std::string out;
    out.reserve(2 * kPiece);
    bool ok = true;
    const auto hand = [&](bool last) {
        if (ok && !out.empty() && (last || out.size() >= kPiece)) ok = write(out);
        if (!ok || last || out.size() >= kPiece) out.clear();
    };
    out += "{\n";
    for (size_t i = 0; i < members.size() && ok; ++i) {
        if (i > 0) out += ",\n";
        out += ' ';
        out += tavrixCompactJson(nlohmann::ordered_json(members[i].key));
        out += ": ";
        const std::string_view value = members[i].value();
        const size_t first = value.find_first_not_of(" \t\r\n");
        const auto elements = first != std::string_view::npos && value[first] == '['
                                  ? json_text::arrayElements(value)
                                  : std::nullopt;
        if (!elements || elements->items.empty()) {
            json_text::appendPretty(out, value, 1);
            hand(false);
            continue;
        }
        // A list an element at a time, each laid out as appendPretty lays out the whole list.
        out += '[';
        for (size_t k = 0; k < elements->items.size() && ok; ++k) {
            if (k > 0) out += ',';
            out += "\n  ";
            json_text::appendPretty(out, elements->items[k].text, 2);
            hand(false);
        }
        out += "\n ]";
    }
    out += "\n}";
    hand(true);
}

namespace {

using Json = nlohmann::ordered_json;

// The elements of a section's JSON array text, in order (none when it is no list); one nested
// deeper than any board is refused unread: the JSON library copies and writes values a level at a
// time, on the stack.
std::vector<Json> elementsOf(std::string_view text, const QString& key, const TavrixRefusedLog& refused) {
    std::vector<Json> out;
    const auto elements = text.empty() ? std::nullopt : json_text::arrayElements(text);
    if (!elements) return out;
    for (const json_text::Element& element : elements->items) {
        if (element.depth > kTavrixStoredEntryMaxDepth) {
            refused(key, QString::fromUtf8(kTavrixStoredEntryTooDeep));
            continue;
        }
        out.push_back(Json::parse(element.text.begin(), element.text.end()));
    }
    return out;
}

std::string idKey(const Json& item) {
    const auto it = item.find("id");
    return it == item.end() ? std::string("null") : it->dump();
}


// Whether a vault item may come back into its section: what that section's reader accepts.
bool acceptable(const std::string& key, const Json& item, QString* why) {
    if (!item.is_object()) {
        *why = QStringLiteral("não é um objeto");
        return false;
    }
    if (key == kTavrixVaultUserPresetsKey) {
        try {
            (void)TavrixUserPreset::fromJson(item);
            return true;
        } catch (const std::exception& e) {
            *why = QString::fromUtf8(e.what());
            return false;
        }
    }
    try {
        (void)TavrixSongBoard::fromJson(item);
        return true;
    } catch (const std::exception& e) {
        *why = QString::fromUtf8(e.what());
        return false;
    }
}

}  // namespace

TavrixPreferencePresetsCut cutTavrixPreferencePresets(std::uint64_t revision, const TavrixPreferenceText& preference) {
    TavrixPreferencePresetsCut cut;
    cut.revision = revision;
    // Cut where the store holds it: a copy of a collector's list into fresh memory costs more
    // than the cut itself, and the usual start changes nothing in it.
    preference([&cut](std::string_view list) {
        try {
            cut.index = TavrixUserPresetIndex::build(list, cut.revision);
        } catch (const std::exception&) {
            cut.index = TavrixUserPresetIndex{cut.revision, {}};  // read as an empty list
            cut.readable = false;
        }
        cut.onlyObjects =
            std::all_of(cut.index.entries.begin(), cut.index.entries.end(), [](const auto& e) { return e.object; });
        if (!cut.readable || !cut.onlyObjects) cut.text.emplace(list);
    });
    return cut;
}

void mergeTavrixPresets(TavrixRestoreMerge& merge, TavrixPreferencePresetsCut current, const TavrixPreferenceText& preference,
                        std::string_view saved, const TavrixRefusedLog& refused, std::optional<TavrixUserPresetIndex> savedCut) {
    const QString prefKey = QString::fromLatin1(kTavrixVaultUserPresetsKey);
    merge.presetsRevision = current.revision;
    // The vault's items are usually cut already, while the preference file was being read.
    std::optional<TavrixUserPresetIndex> savedItems = std::move(savedCut);
    if (!savedItems) {
        try {
            savedItems = TavrixUserPresetIndex::build(saved, 0);
        } catch (const std::exception&) {
            // Not a list: nothing to add.
        }
    }
    const auto idsOf = [](const TavrixUserPresetIndex& index) {
        std::set<std::string> out;
        for (const auto& entry : index.entries) {
            if (entry.object) out.insert(entry.idKey);
        }
        return out;
    };
    std::set<std::string> ids = idsOf(current.index);
    const bool comesBack = savedItems && std::any_of(savedItems->entries.begin(), savedItems->entries.end(),
                                                     [&ids](const auto& e) { return e.object && ids.count(e.idKey) == 0; });
    if (comesBack && !current.text) {
        // Items come back: the list is laid out again from a copy, cut anew (the preference may
        // have changed since; the restore then starts over when it applies).
        std::string copy;
        preference([&copy](std::string_view list) { copy.assign(list); });
        current = cutTavrixPreferencePresets(current.revision, [&copy](const auto& reader) { reader(copy); });
        if (!current.text) current.text = std::move(copy);
        ids = idsOf(current.index);
    }
    const bool readable = current.readable;
    const bool onlyObjects = current.onlyObjects;
    std::optional<std::string>& text = current.text;
    std::vector<std::string> added;
    if (savedItems) {
        for (const TavrixStoredPreset& entry : savedItems->entries) {
            const std::string_view element = savedItems->textOf(entry, saved);
            if (!entry.object) {
                refused(prefKey, entry.tooDeep ? QString::fromUtf8(kTavrixStoredEntryTooDeep)
                                               : QStringLiteral("não é um objeto"));
                continue;
            }
            const std::string& id = entry.idKey;
            if (ids.count(id) > 0) continue;
            const Json item = Json::parse(element.begin(), element.end(), nullptr, false);
            QString why;
            if (!acceptable(kTavrixVaultUserPresetsKey, item, &why)) {
                refused(prefKey, why);
                continue;
            }
            ids.insert(id);
            added.push_back(tavrixCompactJson(item));
        }
    }
    merge.count += static_cast<int>(added.size());
    if (added.empty() && onlyObjects && readable) {
        // The usual start: the preference already is the section; the vault's write takes it.
        merge.index = std::make_shared<TavrixUserPresetIndex>(std::move(current.index));
        merge.presetsSectionIsPreference = true;
        return;
    }
    if (!text) text.emplace();
    auto index = std::make_shared<TavrixUserPresetIndex>();
    std::string section = "[";
    section.reserve(text->size() + 2);
    std::string compacted;
    for (const auto& entry : current.index.entries) {
        // The preference keeps it; the vault's copy does not take it.
        if (entry.tooDeep) refused(prefKey, QString::fromUtf8(kTavrixStoredEntryTooDeep));
        if (!entry.object) continue;
        if (section.size() > 1) section.push_back(',');
        TavrixStoredPreset moved = entry;
        moved.offset = section.size();
        const std::string_view element = json_text::compactForm(current.index.textOf(entry, *text), compacted);
        moved.length = element.size();
        section.append(element);
        index->entries.push_back(std::move(moved));
    }
    text.reset();
    for (const std::string& item : added) {
        if (section.size() > 1) section.push_back(',');
        for (TavrixStoredPreset entry : TavrixUserPresetIndex::build("[" + item + "]", 0).entries) {
            entry.offset += section.size() - 1;
            index->entries.push_back(std::move(entry));
        }
        section.append(item);
    }
    section.push_back(']');
    if (added.empty()) {
        // Only the preference's stray non-objects are gone: the preference keeps its text. A text
        // that is no list gets no index: saves over it are refused, as before the restore.
        merge.index = readable ? std::make_shared<TavrixUserPresetIndex>(std::move(current.index)) : nullptr;
    } else {
        merge.index = std::move(index);
        merge.presetsText = section;
    }
    merge.presetsSection = std::move(section);
}

void mergeTavrixBoards(TavrixRestoreMerge& merge, const std::string& text, std::string_view saved,
                       const TavrixRefusedLog& refused) {
    const QString prefKey = QString::fromLatin1(kTavrixVaultSongBoardsKey);
    // The preference's objects, in order; anything else is left out.
    Json current = Json::array();
    for (Json& item : elementsOf(text, prefKey, refused)) {
        if (item.is_object()) current.push_back(std::move(item));
    }
    std::set<std::string> ids;
    for (const auto& item : current) ids.insert(idKey(item));
    int added = 0;
    for (Json& item : elementsOf(saved, prefKey, refused)) {
        QString why;
        if (!acceptable(kTavrixVaultSongBoardsKey, item, &why)) {
            refused(prefKey, why);
            continue;
        }
        if (!ids.insert(idKey(item)).second) continue;
        current.push_back(std::move(item));
        ++added;
    }
    merge.count += added;
    merge.boardsSection = tavrixCompactJson(current);
    if (added > 0) merge.boardsText = merge.boardsSection;
}

}  // namespace tavrix
