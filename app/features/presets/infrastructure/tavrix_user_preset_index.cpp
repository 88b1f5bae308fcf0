#include "features/presets/infrastructure/tavrix_user_preset_index.h"

#include "core/prefs/preference_store.h"
#include "core/json/tavrix_json_text.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tavrix {

namespace {

const QString kShelfKey = QStringLiteral("tavrix_user_presets_v1");
const QString kShelfName = QStringLiteral("tavrixUserPresetShelf");

}  // namespace

TavrixUserPresetIndex TavrixUserPresetIndex::build(std::string_view text, std::uint64_t revision) {
    TavrixUserPresetIndex index;
    index.revision = revision;
    if (text.empty()) return index;
    const auto elements = json_text::arrayElements(text);
    if (!elements) throw std::runtime_error("tavrix_user_presets_v1 is not a JSON array");
    index.entries.reserve(elements->size());
    for (const std::string_view element : *elements) {
        TavrixStoredPreset entry;
        entry.offset = static_cast<std::size_t>(element.data() - text.data());
        entry.length = element.size();
        entry.object = element.front() == '{';
        if (entry.object) {
            // A repeated key reads as its last value, as the JSON library reads it.
            for (const auto& [key, value] : json_text::membersOfValidObject(element)) {
                if (key != "\"id\"" && json_text::decodeString(key) != "id") continue;
                if (value.front() == '"' && value.find('\\') == std::string_view::npos) {
                    // A plain text prints as it is written.
                    entry.idKey.assign(value);
                    entry.id = QString::fromUtf8(value.data() + 1, qsizetype(value.size()) - 2);
                    continue;
                }
                const auto id = nlohmann::ordered_json::parse(value.begin(), value.end(), nullptr, false);
                entry.idKey = id.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                entry.id = id.is_string() ? std::optional<QString>(QString::fromStdString(id.get<std::string>()))
                                          : std::nullopt;
            }
        }
        index.entries.push_back(std::move(entry));
    }
    std::string storage;
    std::size_t expected = 1;
    index.compact = text.front() == '[' && text.back() == ']';
    for (const TavrixStoredPreset& entry : index.entries) {
        if (!index.compact) break;
        index.compact = entry.offset == expected && (expected == 1 || text[expected - 1] == ',') &&
                        json_text::compactForm(index.textOf(entry, text), storage).data() == text.data() + entry.offset;
        expected = entry.offset + entry.length + 1;
    }
    index.compact = index.compact && text.size() == (index.entries.empty() ? 2 : expected);
    return index;
}

TavrixUserPresetShelf::TavrixUserPresetShelf(PreferenceStore& preferences)
    : QObject(&preferences), preferences_(preferences) {
    setObjectName(kShelfName);
}

TavrixUserPresetShelf& TavrixUserPresetShelf::of(PreferenceStore& preferences) {
    if (auto* shelf = preferences.findChild<TavrixUserPresetShelf*>(kShelfName, Qt::FindDirectChildrenOnly)) return *shelf;
    return *new TavrixUserPresetShelf(preferences);
}

std::shared_ptr<const TavrixUserPresetIndex> TavrixUserPresetShelf::index() {
    const std::uint64_t revision = preferences_.revisionOf(kShelfKey);
    if (index_ && index_->revision == revision) return index_;
    auto built = std::make_shared<TavrixUserPresetIndex>();
    built->revision = revision;
    preferences_.readText(kShelfKey, [&built, revision](std::string_view text) {
        *built = TavrixUserPresetIndex::build(text, revision);
    });
    index_ = std::move(built);
    return index_;
}

void TavrixUserPresetShelf::keep(std::shared_ptr<const TavrixUserPresetIndex> index) { index_ = std::move(index); }

void TavrixUserPresetShelf::beginRestore() { ++restores_; }

void TavrixUserPresetShelf::endRestore() {
    if (restores_ > 0 && --restores_ == 0) emit restored();
}

}  // namespace tavrix
