/*
 * Merges new entries into a stored list by id in two passes, with a map of each id's last position
 * deciding what stays.
 */
#include "core/json/tavrix_json_entries.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavrix {

nlohmann::ordered_json tavrixReplaceEntriesById(nlohmann::ordered_json stored,
                                                std::vector<std::pair<std::string, nlohmann::ordered_json>> added) {
    using Json = nlohmann::ordered_json;
    // The keys view strings inside `added`, so only the entries may be moved out, not the ids. Ids
    // a, b, a give a=2 and b=1, and the second loop appends b, then the later a.
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < added.size(); ++i) last[added[i].first] = i;
    Json out = Json::array();
    if (stored.is_array()) {
        for (Json& item : stored) {
            if (item.is_object()) {
                const auto id = item.find("id");
                if (id != item.end() && id->is_string() && last.count(id->get_ref<const std::string&>()) > 0) continue;
            }
            out.push_back(std::move(item));
        }
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (last[added[i].first] == i) out.push_back(std::move(added[i].second));
    }
    return out;
}

}  // namespace tavrix
