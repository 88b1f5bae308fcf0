#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class PreferenceStore;

// How deep a stored preset or song board may nest, its own braces counted. The app writes them 7
// deep (a preset's values, their morph's second side, its expression pedals, one pedal) and 9 (a
// board's slot holds such values); one far deeper is no preset, and every reader and layout of it
// costs per level.
inline constexpr std::size_t kTavrixStoredEntryMaxDepth = 64;
// Why such an entry is refused.
inline constexpr const char* kTavrixStoredEntryTooDeep = "aninhado em mais de 64 níveis";

// One element of the stored MY PRESETS array, read no further than saves, deletes and the vault's
// restore need; its full form is read from its text when a page asks for it.
struct TavrixStoredPreset {
    std::size_t offset = 0;  // where its text lies in the preference text it was read from
    std::size_t length = 0;
    // Nested deeper than kTavrixStoredEntryMaxDepth: never read, and no object for what follows.
    bool tooDeep = false;
    bool object = false;
    std::string idKey = "null";  // its "id" as JSON text, "null" without one: what the restore compares
    std::optional<QString> id;   // its "id" when that is a text: what saves and deletes match
};

// The stored MY PRESETS text cut into its elements, for one revision of the preference.
struct TavrixUserPresetIndex {
    std::uint64_t revision = 0;
    std::vector<TavrixStoredPreset> entries;
    // The text is laid out as the JSON library writes it compactly ("[a,b]"; "" or "[]" when
    // empty): saves can then change it where it lies.
    bool compact = true;

    // [any thread] Throws std::runtime_error when `text` is neither empty nor a JSON array.
    static TavrixUserPresetIndex build(std::string_view text, std::uint64_t revision);
    std::string_view textOf(const TavrixStoredPreset& entry, std::string_view text) const {
        return text.substr(entry.offset, entry.length);
    }
};

// What every preset store over one preference store shares: the index of its MY PRESETS text,
// kept while the text stays, and whether the preset vault is putting presets back into it (pages
// then say that the list is loading rather than show part of it). UI thread.
class TavrixUserPresetShelf : public QObject {
    Q_OBJECT
public:
    static TavrixUserPresetShelf& of(PreferenceStore& preferences);

    // The index of the preference's text as it is now: the kept one, or one built now. Throws as
    // TavrixUserPresetIndex::build.
    std::shared_ptr<const TavrixUserPresetIndex> index();
    // Keeps `index` for the revision it names.
    void keep(std::shared_ptr<const TavrixUserPresetIndex> index);

    bool restoring() const { return restores_ > 0; }
    void beginRestore();
    // Announces restored() when the last restore under way ends.
    void endRestore();

signals:
    void restored();

private:
    explicit TavrixUserPresetShelf(PreferenceStore& preferences);

    PreferenceStore& preferences_;
    std::shared_ptr<const TavrixUserPresetIndex> index_;
    int restores_ = 0;
};

}  // namespace tavrix
