// The search index of a changed list, made from the index of the list it was changed from.

#include "features/tone_library/domain/tone_library_query.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tavrix {

namespace {

constexpr std::size_t kSearchGone = std::numeric_limits<std::size_t>::max();

// `kept` (in order already) with `changed` sorted in among it; `less` orders positions strictly.
template <class Less>
std::vector<std::size_t> searchSortedIn(const std::vector<std::size_t>& kept, std::vector<std::size_t> changed, Less less) {
    std::sort(changed.begin(), changed.end(), less);
    std::vector<std::size_t> out;
    out.reserve(kept.size() + changed.size());
    auto from = kept.begin();
    for (const std::size_t position : changed) {
        const auto at = std::lower_bound(from, kept.end(), position, less);
        out.insert(out.end(), from, at);
        out.push_back(position);
        from = at;
    }
    out.insert(out.end(), from, kept.end());
    return out;
}

// The positions of an earlier order that are still there, at their new positions, in that order:
// an item that did not change keeps its key, and the kept positions keep their relative order.
std::vector<std::size_t> searchKeptOf(const std::vector<std::size_t>& order, const std::vector<std::size_t>& newOf) {
    std::vector<std::size_t> kept;
    kept.reserve(order.size());
    for (const std::size_t position : order) {
        if (newOf[position] != kSearchGone) kept.push_back(newOf[position]);
    }
    return kept;
}

}  // namespace

ToneSearchIndex::ToneSearchIndex(const ToneSearchIndex& before, const ToneItems& items) {
    const ToneItems& old = before.built_;
    const std::size_t nb = old.size();
    const std::size_t nc = items.size();
    // Walk both lists: the kept items keep their order, an item replaced in place keeps its
    // position, new items come at the end; whatever is not the very same item is folded anew.
    std::vector<std::size_t> newOf(nb, kSearchGone);
    std::vector<std::size_t> changed;
    std::vector<QString> texts;
    texts.reserve(nc);
    std::size_t i = 0;
    for (std::size_t j = 0; j < nc;) {
        if (i < nb) {
            if (old.ref(i) == items.ref(j)) {
                newOf[i] = j;
                texts.push_back(before.texts_[i]);
                ++i;
                ++j;
                continue;
            }
            const bool removed = old[i].id != items[j].id;
            ++i;
            if (removed) continue;
        }
        texts.push_back(toneSearchTextOf(items[j]));
        changed.push_back(j);
        ++j;
    }
    if (changed.size() * 8 > nc) {
        // Much changed: sorting everything anew costs no more.
        *this = ToneSearchIndex(items);
        return;
    }
    built_ = items;
    texts_ = std::move(texts);

    std::unordered_map<std::size_t, std::u16string> changedNames;
    for (const std::size_t position : changed) changedNames.emplace(position, toneNameKey(items[position]));
    const auto name = [&](std::size_t position) {
        const auto it = changedNames.find(position);
        return it != changedNames.end() ? it->second : toneNameKey(items[position]);
    };
    const auto rank = [&](std::size_t position) { return static_cast<int>(items[position].analysis.compatibility()); };
    const auto time = [&](std::size_t position) { return items[position].importedAt.microsSinceEpoch; };
    // The orders are stable sorts of the list's order, so equal keys stand in position order.
    const auto byName = [&](std::size_t a, std::size_t b) {
        const auto na = name(a);
        const auto nb_ = name(b);
        return na != nb_ ? na < nb_ : a < b;
    };
    const auto byNewest = [&](std::size_t a, std::size_t b) {
        const auto ta = time(a);
        const auto tb = time(b);
        return ta != tb ? ta > tb : a < b;
    };
    const auto byCompatibility = [&](std::size_t a, std::size_t b) {
        const int ra = rank(a);
        const int rb = rank(b);
        return ra != rb ? ra < rb : byName(a, b);
    };
    byName_ = searchSortedIn(searchKeptOf(before.byName_, newOf), changed, byName);
    byNewest_ = searchSortedIn(searchKeptOf(before.byNewest_, newOf), changed, byNewest);
    byCompatibility_ = searchSortedIn(searchKeptOf(before.byCompatibility_, newOf), changed, byCompatibility);
}

}  // namespace tavrix
