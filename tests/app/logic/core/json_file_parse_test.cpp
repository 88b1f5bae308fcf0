/*
 * Checks the JSON parser on nesting limits, refusal reasons, key order and repeated keys, then
 * checks that reading in pieces gives what reading the whole text gives. For that last part the
 * whole-text parser supplies the expected outcome, and the same text is fed again through a
 * callback at several piece sizes. Diverted elements, the final document and any refusal reason
 * are folded into one list of strings, so a single comparison covers them all.
 */
#include "core/json/tavrix_json_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

std::string jsonFileParseNested(int depth, const std::string& inner = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonFileParse, NestingIsRefusedPastTheLimitWhileReading) {
    struct Case {
        const char* what;
        std::string text;
        int limit;
        bool read;
        const char* why;  // part of the reason when refused
    };
    // The limit counts open containers, with the outermost as 1: four nested lists pass a limit of
    // 4 and five do not. The text that is cut short must be refused as too deep rather than as
    // malformed, so the limit has to act before the end of the text is reached.
    const std::vector<Case> cases = {
        {"at the limit", jsonFileParseNested(4), 4, true, ""},
        {"one past the limit", jsonFileParseNested(5), 4, false, "deeper"},
        {"objects count as arrays do", R"({"a":{"b":{"c":{"d":1}}}})", 3, false, "deeper"},
        {"brackets inside a text do not count", R"([["[[[[[[[[{{{{"]])", 2, true, ""},
        {"300 000 deep", jsonFileParseNested(300000), kTavrixJsonFileDepthLimit, false, "deeper"},
        {"300 000 deep but cut short", std::string(300000, '['), kTavrixJsonFileDepthLimit, false, "deeper"},
        {"malformed", R"({"a":)", kTavrixJsonFileDepthLimit, false, "parse"},
        {"text after the value", R"({} x)", kTavrixJsonFileDepthLimit, false, "parse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const auto value = tavrixParseJsonFile(c.text, c.limit, &why);
        EXPECT_EQ(value.has_value(), c.read);
        if (!c.read) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

TEST(JsonFileParse, KeysKeepTheirOrderAndARepeatedKeyItsFirstPlaceAndLastValue) {
    const auto value = tavrixParseJsonFile(R"({"z":1,"a":[true,null,"x"],"z":2,"m":{"q":1.5}})", 3);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->dump(), R"({"z":2,"a":[true,null,"x"],"m":{"q":1.5}})");
    // The library's is_number_integer is true for unsigned integers as well, which is how it holds
    // a parsed 2.
    EXPECT_TRUE((*value)["z"].is_number_integer());
}

// What a reading handed over and made of a text: the diverted elements, the document, or why not.
std::vector<std::string> jsonFileParseOutcome(const std::optional<nlohmann::ordered_json>& value,
                                              const std::string& why, std::vector<std::string> diverted) {
    // The outcome goes last, after the diverted entries in their order. A refusal carries its full
    // reason, so two readings that refuse the same text in different words do not compare equal.
    diverted.push_back(value ? value->dump() : "refused: " + why);
    return diverted;
}

TEST(JsonFileParse, ATextInPiecesOfAnySizeReadsAsTheWholeTextDoes) {
    const std::vector<std::string> texts = {
        R"({"d":[1,{"a":"]\"x"},[2,[3]],null],"k":{"z":1,"a":[true,"\u00e9"],"z":2},"n":-1.5e300})",
        R"({"d":"not a list","d":[4],"e":[]})",
        "\xEF\xBB\xBF {\"d\": [ \"caf\xC3\xA9\" ] }\n",
        jsonFileParseNested(5),
        R"({"d":[1,2)",
        R"({"d":[1,2]} x)",
        R"({"d":[1,2],})",
        "",
    };
    for (const std::string& text : texts) {
        std::vector<std::string> wholeDiverted;
        // Both callbacks write to the same vector, so the place of a restart among the elements is
        // compared too. They hold it by reference, and it must outlive the parse.
        const auto divertInto = [](std::vector<std::string>& into) {
            return TavrixJsonDivert{"d", [&into] { into.push_back("restart"); },
                                    [&into](nlohmann::ordered_json&& element) { into.push_back(element.dump()); }};
        };
        std::string wholeWhy;
        const auto whole = tavrixParseJsonFile(text, 4, &wholeWhy, divertInto(wholeDiverted));
        const auto expected = jsonFileParseOutcome(whole, wholeWhy, wholeDiverted);
        for (const std::size_t pieceSize : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(1) << 16}) {
            SCOPED_TRACE("text " + text + ", pieces of " + std::to_string(pieceSize));
            std::size_t at = 0;
            const TavrixJsonPieces pieces = [&text, &at, pieceSize](char* buffer, std::size_t size) {
                // Bounded by the caller's buffer, the piece size and what is left. With room in
                // the buffer, 10 bytes in pieces of 7 come as 7, 3 and then 0, which is the end of
                // the text.
                const std::size_t n = std::min({size, pieceSize, text.size() - at});
                std::memcpy(buffer, text.data() + at, n);
                at += n;
                return n;
            };
            std::vector<std::string> diverted;
            std::string why;
            const auto value = tavrixParseJsonPieces(pieces, 4, &why, divertInto(diverted));
            EXPECT_EQ(jsonFileParseOutcome(value, why, diverted), expected);
            // An accepted text must have been drawn to its last byte, or something after the value
            // could go unnoticed. A refused one may stop early, so its position is not checked.
            if (value) {
                EXPECT_EQ(at, text.size());
            }
        }
    }
}

}  // namespace
}  // namespace tavrix
