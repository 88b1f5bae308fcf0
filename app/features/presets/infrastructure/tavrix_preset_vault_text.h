#pragma once

#include "core/json/tavrix_json_text.h"
#include "features/presets/infrastructure/tavrix_user_preset_index.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

inline constexpr const char* kTavrixVaultUserPresetsKey = "tavrix_user_presets_v1";
inline constexpr const char* kTavrixVaultSongBoardsKey = "tavrix_song_boards_v1";

std::string tavrixCompactJson(const nlohmann::ordered_json& value);

// The vault as text: its members in the file's order, each value as JSON text, either where it
// lies in the file's bytes or set anew. A list of thousands is never built as objects here.
struct TavrixVaultText {
    struct Member {
        std::string key;
        std::string_view inFile;
        std::string owned;
        bool isOwned = false;
        std::shared_ptr<const std::string> shared;  // set anew as a text held elsewhere (a preference's)
        std::string_view value() const {
            if (shared) return *shared;
            return isOwned ? std::string_view(owned) : inFile;
        }
    };
    QByteArray file;
    std::vector<Member> members;
    // MY PRESETS as the file holds them, cut while the vault waits for the preference file (none:
    // not cut). Kept while that member holds the file's text.
    std::optional<TavrixUserPresetIndex> presetsCut;

    Member* find(const std::string& key) {
        for (Member& m : members)
            if (m.key == key) return &m;
        return nullptr;
    }
    // As the JSON library's `vault[key] = value`: in place, or appended.
    void set(const std::string& key, std::string value) {
        Member& m = slot(key);
        m.owned = std::move(value);
        m.shared.reset();
    }
    // The same with a text that stays where it is held, without a copy.
    void set(const std::string& key, std::shared_ptr<const std::string> value) {
        Member& m = slot(key);
        m.owned = std::string();
        m.shared = std::move(value);
    }
    Member& slot(const std::string& key) {
        Member* m = find(key);
        if (!m) {
            members.push_back(Member{key, {}, {}, false, nullptr});
            m = &members.back();
        }
        m->isOwned = true;
        if (key == kTavrixVaultUserPresetsKey) presetsCut.reset();
        return *m;
    }
    // Cuts MY PRESETS into presetsCut; a member that is no list has nothing to give.
    void cutPresets() {
        const Member* m = find(kTavrixVaultUserPresetsKey);
        try {
            presetsCut = TavrixUserPresetIndex::build(m ? m->value() : std::string_view(), 0);
        } catch (const std::exception&) {
            presetsCut = TavrixUserPresetIndex();
        }
    }
    // Copies the values still in the file's bytes, and lets those go.
    void detach() {
        for (Member& m : members) {
            if (m.isOwned) continue;
            m.owned.assign(m.inFile);
            m.isOwned = true;
        }
        file = QByteArray();
    }
    // The text the JSON library prints for the object (indent of one space), handed to `write`
    // in pieces of about a megabyte: a collector's presets are never laid out whole.
    void writeTo(const std::function<bool(std::string_view piece)>& write) const;
};


// What a restore works out on the vault's thread: the preference texts it started from (by their
// revisions), what comes back, and the sections the file will hold.
struct TavrixRestoreMerge {
    std::uint64_t presetsRevision = 0;
    std::uint64_t boardsRevision = 0;
    int count = 0;
    std::optional<std::string> presetsText;  // the new preference texts, when items came back
    std::optional<std::string> boardsText;
    std::shared_ptr<TavrixUserPresetIndex> index;  // MY PRESETS as the preference holds it after the merge
    std::string presetsSection;
    bool presetsSectionIsPreference = false;  // the section is the preference's text as it stands
    std::string boardsSection;
};


using TavrixRefusedLog = std::function<void(const QString& key, const QString& why)>;

// Hands the preference's MY PRESETS text (empty when it has none) to a reader, while the store
// holds it still.
using TavrixPreferenceText = std::function<void(const std::function<void(std::string_view)>& reader)>;

// The preference's MY PRESETS, cut at one revision of it.
struct TavrixPreferencePresetsCut {
    std::uint64_t revision = 0;
    TavrixUserPresetIndex index;
    bool readable = true;  // a list, or no text at all
    bool onlyObjects = true;
    std::optional<std::string> text;  // a copy, taken only when the list is to be laid out again
};
// Cuts the text `preference` hands over, which has `revision` (read before it). [any thread]
TavrixPreferencePresetsCut cutTavrixPreferencePresets(std::uint64_t revision, const TavrixPreferenceText& preference);

// MY PRESETS: the preference's objects (`current`), then each acceptable vault item whose id they
// lack. Only those items are read in full; the rest stay text. `saved` is a checked JSON value (a
// member of the vault's file, read whole and checked once); `savedCut`, when given, is `saved` cut
// already. [any thread]
void mergeTavrixPresets(TavrixRestoreMerge& merge, TavrixPreferencePresetsCut current, const TavrixPreferenceText& preference,
                        std::string_view saved, const TavrixRefusedLog& refused,
                        std::optional<TavrixUserPresetIndex> savedCut = std::nullopt);
// The song boards, few and small: as objects. [any thread]
void mergeTavrixBoards(TavrixRestoreMerge& merge, const std::string& text, std::string_view saved,
                       const TavrixRefusedLog& refused);

}  // namespace tavrix
