#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// Nesting that no JSON file of the app's own forms comes near (a backup's preset, with its morph
// side and that side's sub-settings, is about ten deep), and that reading, copying and freeing
// handle without a deep stack.
inline constexpr int kTavrixJsonFileDepthLimit = 64;

// Reads a JSON file a player hands the app. The document is refused, while it is read, as soon as
// arrays and objects nest deeper than `maxDepth` (a top-level "[]" or "{}" is depth 1), so hostile
// nesting never reaches code that walks a document recursively. Objects keep their key order; a
// repeated key keeps its first place and its last value, and each key is found through an index,
// so a hostile object of many keys reads in linear time. None on malformed text or too deep a
// nesting; `why` then says which (for the log, not the player). [any thread]
std::optional<nlohmann::ordered_json> tavrixParseJsonFile(std::string_view text, int maxDepth,
                                                          std::string* why = nullptr);

// One array member of the top-level object read element by element: a file's list of thousands
// is never held as one document.
struct TavrixJsonDivert {
    std::string key;
    // A value under `key` begins (a repeated key begins again: its last value is the one kept).
    std::function<void()> restart;
    // Each element of that value when it is an array, in order, once it is whole; the document
    // then holds the array empty.
    std::function<void(nlohmann::ordered_json&& element)> take;
};
// tavrixParseJsonFile with `divert`'s array handed over as it is read. [any thread]
std::optional<nlohmann::ordered_json> tavrixParseJsonFile(std::string_view text, int maxDepth, std::string* why,
                                                          const TavrixJsonDivert& divert);

// A text handed over piece by piece: puts up to `size` bytes at `buffer` and answers how many, 0
// at its end.
using TavrixJsonPieces = std::function<std::size_t(char* buffer, std::size_t size)>;
// The same reading over a text that comes in pieces: with a diverted list, a file of tens of
// megabytes is never held whole. [any thread]
std::optional<nlohmann::ordered_json> tavrixParseJsonPieces(const TavrixJsonPieces& pieces, int maxDepth,
                                                            std::string* why, const TavrixJsonDivert& divert);

}  // namespace tavrix
