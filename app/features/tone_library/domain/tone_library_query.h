#pragma once

#include "features/tone_library/domain/tone_analysis.h"
#include "features/tone_library/domain/tone_items.h"
#include "features/tone_library/domain/tone_library_item.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

enum class ToneLibrarySort { name, newest, compatibility };

// The list's search text, filters and order; the default finds everything, sorted by name.
struct ToneLibraryQuery {
    std::string text;
    std::optional<ToneFileKind> kind;
    std::optional<std::set<ToneCompatibility>> compatibilities;
    bool favoritesOnly = false;
    std::optional<std::string> tag;
    std::optional<std::string> collection;
    std::optional<std::string> style;
    ToneLibrarySort sort = ToneLibrarySort::name;

    friend bool operator==(const ToneLibraryQuery&, const ToneLibraryQuery&) = default;
};

// The app's search fold (`searchFold`: accents and case aside) of UTF-8 text: what search,
// sorting and the de-duplication of labels compare.
std::string toneFold(std::string_view text);

// Trimmed, every run of white space one blank.
std::string toneCollapseBlanks(std::string_view text);

// The display name the rename stores, or the user text of why it is refused.
struct ToneNameCheck {
    std::optional<std::string> name;
    std::optional<std::string> error;
};
// The longest display name the library keeps, in characters.
inline constexpr int kToneDisplayNameMax = 120;
ToneNameCheck toneCleanDisplayName(std::string_view name);

// Tags and collections: cleaned, 1 to 40 characters, unique after folding (the first one met
// wins), at most 30.
std::vector<std::string> toneNormalizeLabels(const std::vector<std::string>& labels);

// The folded text every search term must occur in.
std::string toneSearchText(const ToneLibraryItem& item);
// Whether the item passes every filter and every term of the query (terms already folded).
bool toneMatches(const ToneLibraryItem& item, const ToneLibraryQuery& query, const std::vector<std::string>& terms);
// The query's folded terms.
std::vector<std::string> toneSearchTerms(const ToneLibraryQuery& query);
// Sorts in the query's order.
void toneSort(std::vector<ToneLibraryItem>& items, ToneLibrarySort sort);

// toneSearchText without the trip through UTF-8.
QString toneSearchTextOf(const ToneLibraryItem& item);
// The key the name order compares: the folded display name.
std::u16string toneNameKey(const ToneLibraryItem& item);

// A query made ready for many items: its terms and wanted labels folded once. The same answers
// as toneMatches, given the item's folded search text.
class TonePreparedQuery {
public:
    explicit TonePreparedQuery(const ToneLibraryQuery& query);
    bool matches(const ToneLibraryItem& item, const QString& foldedText) const;

private:
    const ToneLibraryQuery& query_;
    std::vector<QString> terms_;
    std::optional<QString> tag_;
    std::optional<QString> collection_;
    std::optional<QString> style_;
};

// What the search index keeps of one shared item, worked out apart from the index: a large list
// can have its items folded as they are read, while their reader waits on the file.
struct ToneSearchEntry {
    ToneItemRef item;  // the very item the rest was made from
    QString text;  // toneSearchTextOf
    std::u16string name;  // toneNameKey

    static ToneSearchEntry of(ToneItemRef item);
};

// What every search over one unchanging list of items would otherwise work out again per
// keystroke: each item's folded search text and the list's order under each sort. A search is
// then one pass in the wanted order that only tests, with no sorting and no folding of the items.
// Built off the UI thread when a list changes; read from any thread afterwards.
class ToneSearchIndex {
public:
    explicit ToneSearchIndex(const ToneItems& items);
    // The same index, taking `entries[i]` for the item at i when it was made from that very item
    // (the others are folded here).
    ToneSearchIndex(const ToneItems& items, std::vector<ToneSearchEntry> entries);
    // The index of `items` made from the index of an earlier list of shared items, `before`, where
    // `items` came from that list by replacing, appending and removing items (as ToneItemMap
    // changes it): only the items it does not share with that list are folded and placed in the
    // orders, so a change to one item of a large library costs about a pass over the positions.
    // Gives what building the index anew gives, whatever the lists.
    ToneSearchIndex(const ToneSearchIndex& before, const ToneItems& items);

    // The positions in `items` (the list the index was built from) of the items that pass the
    // query, in the query's order: what toneMatches then toneSort give.
    std::vector<std::size_t> find(const ToneItems& items, const ToneLibraryQuery& query) const;

    std::size_t size() const { return texts_.size(); }

private:
    const std::vector<std::size_t>& orderOf(ToneLibrarySort sort) const;
    void build(const ToneItems& items, std::vector<ToneSearchEntry>* entries);

    ToneItems built_;  // the items it was built from, which a later index follows
    std::vector<QString> texts_;
    std::vector<std::size_t> byName_;
    std::vector<std::size_t> byNewest_;
    std::vector<std::size_t> byCompatibility_;
};

// Text forms: "ToneLibrarySort.newest", "ToneItemFileStatus.missing", "[code/severity] message".
std::string toneText(ToneLibrarySort value);
std::string toneText(ToneItemFileStatus value);
std::string toneText(ToneFileKind value);
std::string toneText(ToneCompatibility value);
std::string toneText(const ToneFinding& finding);

}  // namespace tavrix
