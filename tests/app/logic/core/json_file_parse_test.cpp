#include "core/json/tavrix_json_parse.h"

#include <gtest/gtest.h>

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
    EXPECT_TRUE((*value)["z"].is_number_integer());
}

}  // namespace
}  // namespace tavrix
