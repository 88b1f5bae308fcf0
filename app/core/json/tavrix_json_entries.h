#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tavrix {

// A stored JSON list of entries keyed by their text "id", after saving `added` (id, entry) one
// after another, where each save removes the entries with its id and appends its own: the stored
// entries whose id none of `added` has, in their order, then the last of `added` for each id in
// the order of those last ones. Entries without a text id are kept. Linear in the two sizes.
nlohmann::ordered_json tavrixReplaceEntriesById(nlohmann::ordered_json stored,
                                                std::vector<std::pair<std::string, nlohmann::ordered_json>> added);

}  // namespace tavrix
