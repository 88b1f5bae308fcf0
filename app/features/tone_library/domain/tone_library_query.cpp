/*
 * Answers library searches: it folds texts, tests items against a query and puts them in the
 * wanted order. There are two routes to the same result. toneMatches and toneSort work straight on
 * items, folding as they go, while ToneSearchIndex folds the items and computes the three orders
 * once, and its find then tests each item through a TonePreparedQuery. Both routes share the same
 * search text, name key and terms, so a change to a filter or an order must be made in both. Label
 * cleaning and the text forms of the enums live here too.
 */
#include "features/tone_library/domain/tone_library_query.h"

#include "core/text/search_fold.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

namespace tavrix {

namespace {

QString foldQ(const QString& text) { return searchFold(text); }

// The size is passed along because a string_view need not end in a zero byte.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The order in which ToneCompatibility declares its values is the sort order;
// ToneSearchIndex::build relies on the same cast.
int compatibilityRank(ToneCompatibility value) { return static_cast<int>(value); }

}  // namespace

std::string toneFold(std::string_view text) { return foldQ(q(text)).toStdString(); }

std::string toneCollapseBlanks(std::string_view text) { return q(text).simplified().toStdString(); }

ToneNameCheck toneCleanDisplayName(std::string_view name) {
    const QString cleaned = q(name).simplified();
    if (cleaned.isEmpty()) return {std::nullopt, "O nome não pode ficar vazio."};
    // The size of a QString counts UTF-16 units, so a character outside the basic plane, such as
    // most emoji, takes two of the 120.
    if (cleaned.size() > kToneDisplayNameMax) return {std::nullopt, "Nome longo demais (máximo 120 letras)."};
    for (const QChar c : cleaned) {
        // Tabs and line breaks do not get this far, as simplified() has already made them blanks;
        // this catches the other control characters, such as 0x01.
        if (c.unicode() <= 0x1F) return {std::nullopt, "O nome tem caracteres inválidos."};
    }
    return {cleaned.toStdString(), std::nullopt};
}

std::vector<std::string> toneNormalizeLabels(const std::vector<std::string>& labels) {
    std::vector<std::string> out;
    std::vector<QString> folded;
    for (const std::string& label : labels) {
        // The limit counts labels kept, not labels read: empty, overlong and repeated ones use up
        // no place.
        if (out.size() >= 30) break;
        const QString cleaned = q(label).simplified();
        if (cleaned.isEmpty() || cleaned.size() > 40) continue;
        const QString key = foldQ(cleaned);
        // The folded form decides what is a repeat, but the cleaned form is what is stored: "Rock"
        // followed by " rock " gives just "Rock".
        if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
        folded.push_back(key);
        out.push_back(cleaned.toStdString());
    }
    return out;
}

namespace {

// One pass: the parts joined by blanks, then folded in place.
QString searchTextQ(const ToneLibraryItem& item) {
    QString text;
    text.reserve(160);
    const auto add = [&text](std::string_view part) {
        // The blank keeps a term from matching across the seam of two parts, since terms are
        // themselves cut at blanks. An empty part adds at most one more blank, which changes no
        // match.
        if (!text.isEmpty()) text += QLatin1Char(' ');
        text += q(part);
    };
    add(item.displayName);
    add(item.originalFileName);
    for (const std::string& tag : item.tags) add(tag);
    for (const std::string& collection : item.collections) add(collection);
    add(item.style.value_or(std::string()));
    add(item.notes.value_or(std::string()));
    const NamMetadata none;
    const NamMetadata& meta = item.analysis.nam ? item.analysis.nam->metadata : none;
    for (const auto* field : {&meta.name, &meta.modeledBy, &meta.gearMake, &meta.gearModel, &meta.toneType})
        add(field->value_or(std::string()));
    // The kind is searchable by word too: "gabinete" finds an item that is not of kind nam even
    // when its name and labels say nothing of it.
    add(item.kind == ToneFileKind::nam ? "nam amp" : "ir gabinete cab");
    return foldQ(text);
}

}  // namespace

std::string toneSearchText(const ToneLibraryItem& item) { return searchTextQ(item).toStdString(); }

QString toneSearchTextOf(const ToneLibraryItem& item) { return searchTextQ(item); }

std::u16string toneNameKey(const ToneLibraryItem& item) { return foldQ(q(item.displayName)).toStdU16String(); }

// Keeps a reference to the query, not a copy, so the query must outlive this object. The terms
// arrive already folded and are only converted back to QString.
TonePreparedQuery::TonePreparedQuery(const ToneLibraryQuery& query) : query_(query) {
    for (const std::string& term : toneSearchTerms(query)) terms_.push_back(q(term));
    if (query.tag) tag_ = foldQ(q(*query.tag));
    if (query.collection) collection_ = foldQ(q(*query.collection));
    if (query.style) style_ = foldQ(q(*query.style));
}

// The cheap tests come first and the folding of labels later. foldedText must be toneSearchTextOf
// for this same item, as nothing here checks that.
bool TonePreparedQuery::matches(const ToneLibraryItem& item, const QString& foldedText) const {
    if (query_.kind && item.kind != *query_.kind) return false;
    // A set that is present but empty lets no item through; only an unset one means no filter.
    if (query_.compatibilities && !query_.compatibilities->contains(item.analysis.compatibility())) return false;
    if (query_.favoritesOnly && !item.favorite) return false;
    const auto anyFolds = [](const std::vector<std::string>& labels, const QString& key) {
        return std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return foldQ(q(l)) == key; });
    };
    if (tag_ && !anyFolds(item.tags, *tag_)) return false;
    if (collection_ && !anyFolds(item.collections, *collection_)) return false;
    // An item without a style is compared as if its style were an empty text.
    if (style_ && foldQ(q(item.style.value_or(std::string()))) != *style_) return false;
    // Terms match as substrings, in whatever order, and all must occur: "twin cle" finds "Clean
    // Twin". With no terms the result is true.
    return std::all_of(terms_.begin(), terms_.end(), [&](const QString& t) { return foldedText.contains(t); });
}

std::vector<std::string> toneSearchTerms(const ToneLibraryQuery& query) {
    std::vector<std::string> terms;
    // Folded first, then split, so that the terms have the form of the folded search text. Runs of
    // blanks yield no empty terms.
    for (const QString& piece : foldQ(q(query.text)).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        terms.push_back(piece.toStdString());
    return terms;
}

// Reads the search words from `terms` alone and ignores query.text, so the caller must pass what
// toneSearchTerms gave for this query.
bool toneMatches(const ToneLibraryItem& item, const ToneLibraryQuery& query, const std::vector<std::string>& terms) {
    if (query.kind && item.kind != *query.kind) return false;
    if (query.compatibilities && !query.compatibilities->contains(item.analysis.compatibility())) return false;
    if (query.favoritesOnly && !item.favorite) return false;
    const auto anyFolds = [](const std::vector<std::string>& labels, const std::string& wanted) {
        const std::string key = toneFold(wanted);
        return std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return toneFold(l) == key; });
    };
    if (query.tag && !anyFolds(item.tags, *query.tag)) return false;
    if (query.collection && !anyFolds(item.collections, *query.collection)) return false;
    if (query.style && toneFold(item.style.value_or(std::string())) != toneFold(*query.style)) return false;
    // Returns before the costly step: building and folding the item's search text is needed only
    // when there are terms.
    if (terms.empty()) return true;
    const QString text = searchTextQ(item);
    return std::all_of(terms.begin(), terms.end(), [&](const std::string& t) { return text.contains(q(t)); });
}

// Sorts positions instead of items and moves each item once at the end. The sorts are stable, so
// ties keep their incoming order: names "B", "a", "b" give the positions 1, 0, 2.
void toneSort(std::vector<ToneLibraryItem>& items, ToneLibrarySort sort) {
    // Folded names are computed once per item, not once per comparison.
    std::vector<std::pair<std::u16string, size_t>> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(toneNameKey(items[i]), i);
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Compares UTF-16 units, not numbers or a locale's alphabet: "Amp 10" comes before "Amp 2".
    const auto byName = [&](size_t a, size_t b) { return keys[a].first < keys[b].first; };
    switch (sort) {
        case ToneLibrarySort::name: std::stable_sort(order.begin(), order.end(), byName); break;
        case ToneLibrarySort::newest:
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return items[a].importedAt.microsSinceEpoch > items[b].importedAt.microsSinceEpoch;
            });
            break;
        case ToneLibrarySort::compatibility: {
            std::vector<int> rank(items.size());
            for (size_t i = 0; i < items.size(); ++i) rank[i] = compatibilityRank(items[i].analysis.compatibility());
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                if (rank[a] != rank[b]) return rank[a] < rank[b];
                return byName(a, b);
            });
            break;
        }
    }
    std::vector<ToneLibraryItem> sorted;
    sorted.reserve(items.size());
    // Leaves the old elements moved-from, so each position must occur exactly once in `order`; the
    // vector is replaced right after.
    for (size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

// `item` must not be null. The text and the name are made before the reference is moved into the
// entry.
ToneSearchEntry ToneSearchEntry::of(ToneItemRef item) {
    ToneSearchEntry entry;
    entry.text = toneSearchTextOf(*item);
    entry.name = toneNameKey(*item);
    entry.item = std::move(item);
    return entry;
}

ToneSearchIndex::ToneSearchIndex(const ToneItems& items) { build(items, nullptr); }

// Passes the address of its own by-value copy, which build may therefore empty.
ToneSearchIndex::ToneSearchIndex(const ToneItems& items, std::vector<ToneSearchEntry> entries) { build(items, &entries); }

// Meant for a newly constructed index: texts_ is appended to, not cleared first.
void ToneSearchIndex::build(const ToneItems& items, std::vector<ToneSearchEntry>* entries) {
    built_ = items;
    const std::size_t n = items.size();
    texts_.reserve(n);
    std::vector<std::u16string> names;
    names.reserve(n);
    std::vector<int> ranks;
    ranks.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ToneLibraryItem& item = items[i];
        ToneSearchEntry* entry = entries != nullptr && i < entries->size() ? &(*entries)[i] : nullptr;
        // An entry is taken only when it refers to the item now at this position; one that is
        // null, out of place or beyond the end of `entries` costs a fresh folding but never gives
        // a wrong text.
        if (entry != nullptr && entry->item && entry->item == items.ref(i)) {
            texts_.push_back(std::move(entry->text));
            names.push_back(std::move(entry->name));
        } else {
            texts_.push_back(toneSearchTextOf(item));
            names.push_back(toneNameKey(item));
        }
        ranks.push_back(static_cast<int>(item.analysis.compatibility()));
    }
    // Swapping with an empty vector releases the storage, which clear() would keep, before the
    // sorts allocate theirs.
    if (entries != nullptr) std::vector<ToneSearchEntry>().swap(*entries);
    std::vector<std::size_t> natural(n);
    std::iota(natural.begin(), natural.end(), std::size_t{0});
    // Stable, like toneSort: a subset taken in one of these orders is in the order toneSort gives it.
    byName_ = natural;
    std::stable_sort(byName_.begin(), byName_.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    std::vector<std::u16string>().swap(names);  // not needed any more: a large library's peak is lower without them
    // The times side by side, ties by position (as a stable sort leaves them): over a large
    // library, reaching into two items per comparison costs more than the sort.
    std::vector<std::pair<std::int64_t, std::size_t>> times(n);
    for (std::size_t i = 0; i < n; ++i) times[i] = {items[i].importedAt.microsSinceEpoch, i};
    // The position makes each pair distinct, so a plain sort has one possible result. Times 5, 9,
    // 9 become (9,1), (9,2), (5,0), and byNewest_ is 1, 2, 0.
    std::sort(times.begin(), times.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    byNewest_.resize(n);
    for (std::size_t i = 0; i < n; ++i) byNewest_[i] = times[i].second;
    // By rank, then name, then position: the name order, stably sorted by rank.
    byCompatibility_ = byName_;
    // With byName_ 2, 0, 1 and ranks 1, 0, 1 for positions 0, 1, 2, position 1 comes first and 2
    // stays ahead of 0.
    std::stable_sort(byCompatibility_.begin(), byCompatibility_.end(),
                     [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
}

const std::vector<std::size_t>& ToneSearchIndex::orderOf(ToneLibrarySort sort) const {
    switch (sort) {
        case ToneLibrarySort::name: return byName_;
        case ToneLibrarySort::newest: return byNewest_;
        case ToneLibrarySort::compatibility: return byCompatibility_;
    }
    return byName_;
}

std::vector<std::size_t> ToneSearchIndex::find(const ToneItems& items, const ToneLibraryQuery& query) const {
    std::vector<std::size_t> out;
    // The length is all that is compared: a different list of the same length would be tested
    // against texts that belong to other items.
    if (items.size() != texts_.size()) return out;  // not the list it was built from
    const TonePreparedQuery prepared(query);
    // Matched in the order the items lie in memory, then listed in the sort's order: walking a
    // large library in name order would jump about it, and the time would grow faster than it.
    std::vector<char> hit(items.size());
    for (std::size_t at = 0; at < items.size(); ++at) hit[at] = prepared.matches(items[at], texts_[at]) ? 1 : 0;
    // Hits at positions 0 and 2 with the order 2, 1, 0 give 2, 0. The results are positions in
    // `items`, not copies of items.
    for (const std::size_t at : orderOf(query.sort)) {
        if (hit[at]) out.push_back(at);
    }
    return out;
}

std::string toneText(ToneLibrarySort value) {
    switch (value) {
        case ToneLibrarySort::name: return "ToneLibrarySort.name";
        case ToneLibrarySort::newest: return "ToneLibrarySort.newest";
        case ToneLibrarySort::compatibility: return "ToneLibrarySort.compatibility";
    }
    // Reached only by a value outside the enumeration; it gives the same answer as the default
    // sort.
    return "ToneLibrarySort.name";
}

std::string toneText(ToneItemFileStatus value) {
    switch (value) {
        case ToneItemFileStatus::ok: return "ToneItemFileStatus.ok";
        case ToneItemFileStatus::missing: return "ToneItemFileStatus.missing";
        case ToneItemFileStatus::changed: return "ToneItemFileStatus.changed";
    }
    return "ToneItemFileStatus.ok";
}

std::string toneText(ToneFileKind value) { return "ToneFileKind." + std::string(toneName(value)); }

std::string toneText(ToneCompatibility value) { return "ToneCompatibility." + std::string(toneName(value)); }

std::string toneText(const ToneFinding& finding) {
    return "[" + finding.code + "/" + std::string(toneName(finding.severity)) + "] " + finding.message;
}

}  // namespace tavrix
