#pragma once

#include "core/json/tavrix_json_parse.h"

#include <functional>
#include <string>
#include <string_view>

namespace tavrix::json_text {

// What readObjectInPieces hands on. Texts handed over live only during the call.
struct ObjectPiecesReader {
    // Each member in the text's order (a repeated key again), as its quoted JSON key and value text.
    std::function<void(std::string_view key, std::string_view value)> member;
    // The member under this key (decoded), when its value is an array, comes element by element
    // instead: `listStart` with its quoted key where the array opens, then `element` for each.
    std::string listKey;
    std::function<void(std::string_view key)> listStart;
    std::function<void(std::string_view element)> element;
};

// Reads a JSON object text that comes in pieces, holding no more of it at a time than one
// member's value or one element of the listed array: a file of tens of megabytes is never held
// whole. True when the whole text is one JSON object as isValid checks it; on false, what was
// handed on before means nothing. [any thread]
bool readObjectInPieces(const TavrixJsonPieces& pieces, const ObjectPiecesReader& reader);

}  // namespace tavrix::json_text
