/*
 * Compares a reader that takes a JSON object in pieces with the readers that take the whole text.
 * Each side is turned into the same kind of log, with a line for a plain member, for the start of
 * the listed key's array and for each of its elements. The texts carry no expected results of
 * their own: objectPiecesExpected works them out, so a new text needs only to be added to the
 * list.
 */
#include "core/json/tavrix_json_object_pieces.h"
#include "core/json/tavrix_json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// What the reader handed on, one line each.
std::vector<std::string> objectPiecesHeard(const std::string& text, std::size_t pieceSize, const std::string& listKey,
                                           bool* object) {
    // The callbacks copy the views into strings at once, so the log does not depend on how long
    // the reader keeps the text behind them.
    std::vector<std::string> heard;
    json_text::ObjectPiecesReader reader;
    reader.listKey = listKey;
    reader.member = [&heard](std::string_view key, std::string_view value) {
        heard.push_back("member " + std::string(key) + " " + std::string(value));
    };
    reader.listStart = [&heard](std::string_view key) { heard.push_back("list " + std::string(key)); };
    reader.element = [&heard](std::string_view element) { heard.push_back("element " + std::string(element)); };
    std::size_t at = 0;
    *object = json_text::readObjectInPieces(
        [&text, &at, pieceSize](char* buffer, std::size_t size) {
            // Returns 0 once the text is used up, and that is how the reader learns of the end.
            const std::size_t n = std::min({size, pieceSize, text.size() - at});
            std::memcpy(buffer, text.data() + at, n);
            at += n;
            return n;
        },
        reader);
    return heard;
}

// The same, from the readers of a whole text.
std::vector<std::string> objectPiecesExpected(const std::string& text, const std::string& listKey, bool* object) {
    std::vector<std::string> heard;
    // Keys come back as written, escapes included, and so they go into the log.
    const auto members = json_text::objectMembers(text);
    *object = members.has_value();
    if (!members) return heard;
    for (const auto& [key, value] : *members) {
        const auto elements = json_text::arrayElements(value);
        if (!listKey.empty() && json_text::decodeString(key) == listKey && value.front() == '[' && elements) {
            heard.push_back("list " + std::string(key));
            for (const auto& element : elements->items) heard.push_back("element " + std::string(element.text));
        } else {
            heard.push_back("member " + std::string(key) + " " + std::string(value));
        }
    }
    return heard;
}

TEST(JsonObjectPieces, AnObjectInPiecesOfAnySizeReadsAsTheWholeTextDoes) {
    const std::vector<std::string> texts = {
        // Read.
        "{}",
        " \n{ }\t\r\n",
        "\xEF\xBB\xBF{\"a\":1}",
        R"({"a":1,"b":[1,2,{"c":"]}"}],"c":"x\"}y","d":-1.5e3,"e":true,"f":null,"g":{"h":[[]]},"i":"\\"})",
        R"({"list":[ {"id":"1","s":"a,b]"} , 2 ,"x\\\\",[3,[4]], -0.5 ,false,{}],"z":{}})",
        R"({"list":[],"b":1,"list":[ ]})",
        R"({"list":"text","list":[1],"list":{"a":[2]}})",
        R"({"li\u0073t":[1,2],"list2":[3]})",
        "{\n \"list\": [\n  {\n   \"id\": \"1\",\n   \"n\": [\n    1\n   ]\n  },\n  2\n ],\n \"version\": 1\n}",
        "{\"t\":\"caf\xC3\xA9 \\u00e9\\ud83c\\udfb8\",\"list\":[\"\xF0\x9F\x8E\xB8\"]}",
        // Refused.
        "",
        " ",
        "[]",
        R"("x")",
        "{",
        R"({"a"})",
        R"({"a":})",
        R"({"a":1,})",
        R"({"a":1 "b":2})",
        R"({"a":1}x)",
        R"({"a":1}})",
        R"({"a":[1,]})",
        R"({"list":[1,]})",
        R"({"list":[,1]})",
        R"({"list":[1 2]})",
        R"({"list":[1]]})",
        R"({"list":[{"a":1]})",
        R"({"list":[1})",
        R"({"a":tru})",
        R"({"a":01})",
        "{\"a\":\"\x01\"}",
        "{\"a\":\"\xC3\"}",
        R"({"a":"\x"})",
        R"({a:1})",
        R"({"a":[1})",
        "\xEF\xBB{}",
        "{}\xEF\xBB\xBF",
    };
    for (const std::string& text : texts) {
        for (const std::string listKey : {"", "list"}) {
            bool expectedObject = false;
            const auto expected = objectPiecesExpected(text, listKey, &expectedObject);
            // Sizes 1, 2, 3 and 5 make the cuts fall at different places inside escapes, numbers,
            // the byte order mark and multi-byte characters. The last size is larger than any text
            // here.
            for (const std::size_t pieceSize : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5),
                                                std::size_t(1) << 16}) {
                SCOPED_TRACE("text " + text + ", listed " + listKey + ", pieces of " + std::to_string(pieceSize));
                // Starts as the opposite of the expected answer, so the check below passes only on
                // what objectPiecesHeard stores.
                bool object = !expectedObject;
                const auto heard = objectPiecesHeard(text, pieceSize, listKey, &object);
                EXPECT_EQ(object, expectedObject);
                // The logs are compared only for accepted texts. A reader in pieces may have
                // handed on members before it meets the fault, as with {"a":1,}, while the
                // whole-text side logs nothing for a refused text.
                if (expectedObject) {
                    EXPECT_EQ(heard, expected);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavrix
