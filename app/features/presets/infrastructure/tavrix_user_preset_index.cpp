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
    // One pass checks the list, cuts it and finds each preset's id: with a collector's presets
    // it is tens of megabytes, and the start waits for it.
    const auto elements = json_text::arrayElements(text);
    if (!elements) throw std::runtime_error("tavrix_user_presets_v1 is not a JSON array");
    index.entries.reserve(elements->items.size());
    for (const json_text::Element& element : elements->items) {
        TavrixStoredPreset entry;
        entry.offset = static_cast<std::size_t>(element.text.data() - text.data());
        entry.length = element.text.size();
        // Refused here, where every reading of the list passes, before anything reads it further.
        entry.tooDeep = element.depth > kTavrixStoredEntryMaxDepth;
        entry.object = element.text.front() == '{' && !entry.tooDeep;
        if (element.id && !entry.tooDeep) {
            const std::string_view value = *element.id;
            if (value.front() == '"' && value.find('\\') == std::string_view::npos) {
                // A plain text prints as it is written.
                entry.idKey.assign(value);
                entry.id = QString::fromUtf8(value.data() + 1, qsizetype(value.size()) - 2);
            } else {
                const auto id = nlohmann::ordered_json::parse(value.begin(), value.end(), nullptr, false);
                entry.idKey = id.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                entry.id = id.is_string() ? std::optional<QString>(QString::fromStdString(id.get<std::string>()))
                                          : std::nullopt;
            }
        }
        index.entries.push_back(std::move(entry));
    }
    // As the JSON library writes it compactly: no whitespace between tokens, no byte order mark.
    index.compact = text.front() == '[' && !elements->spaced;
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
