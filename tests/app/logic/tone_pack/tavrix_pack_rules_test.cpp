/*
 * Checks the name, text and path rules for packs by feeding literal inputs to static functions and
 * comparing results. The two cleaning tests measure length in UTF-16 units, not bytes, while the
 * pattern test runs file names through both path predicates. No state is shared between the tests.
 */
#include "features/tone_pack/domain/tavrix_pack_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrix {
namespace {

struct CleanCase {
    std::string in;
    std::string expected;
};

TEST(TavrixPackRules, CleanName) {
    const std::string emoji = "\xF0\x9F\x8E\xB8";  // one character, two UTF-16 units
    // The length 7 in the first row takes in the literal's closing NUL, so a name of nothing but
    // controls and blanks gives the fallback. With 39 letters and " zzzzz", the cut at 40 ends in
    // a space, which is trimmed to leave 39.
    const std::vector<CleanCase> cases = {
        {std::string("\x01\x02 \x7F\t\n", 7), "SOM IMPORTADO"},
        {"", "SOM IMPORTADO"},
        {"  Crunch\t\tde\r\nsexta  ", "Crunch de sexta"},
        {std::string("a\0b", 3), "a b"},
        {"Lead\xC2\xA0\xE2\x80\x83Solo", "Lead Solo"},  // no-break and em spaces
        {std::string(45, 'x'), std::string(40, 'x')},
        {std::string(39, 'y') + " zzzzz", std::string(39, 'y')},
        // An emoji whose pair would straddle the 40th unit is left out whole.
        {std::string(39, 'e') + emoji + "tail", std::string(39, 'e')},
        {std::string(38, 'e') + emoji + "tail", std::string(38, 'e') + emoji},
        {"Ação Ótima", "Ação Ótima"},
    };
    for (const CleanCase& c : cases) EXPECT_EQ(TavrixPackRules::cleanName(c.in), c.expected) << c.in;
    // The second argument replaces the default fallback, and even an empty one is returned as
    // given.
    EXPECT_EQ(TavrixPackRules::cleanName("\t", ""), "");
    EXPECT_EQ(TavrixPackRules::cleanName(" ", "?"), "?");
}

TEST(TavrixPackRules, CleanText) {
    EXPECT_EQ(TavrixPackRules::cleanText("  linha 1\n\tlinha 2\r\n  "), "linha 1\n\tlinha 2");
    // Control characters vanish here without leaving a space, while cleanName turns the NUL in
    // "a\0b" into one.
    EXPECT_EQ(TavrixPackRules::cleanText("sino\x07 aqui\x0B\x0C\x1F\x7F."), "sino aqui.");
    EXPECT_EQ(TavrixPackRules::cleanText(std::string("nul\0!", 5)), "nul!");
    // Cut at max without trimming the cut.
    EXPECT_EQ(TavrixPackRules::cleanText("abcd efgh", 5), "abcd ");
    // With no second argument the limit is 500.
    EXPECT_EQ(TavrixPackRules::cleanText(std::string(600, 'a')).size(), 500u);
    EXPECT_EQ(TavrixPackRules::cleanText("ok", 0), "");
    const std::string emoji = "\xF0\x9F\x8E\xB8";
    // The emoji needs two units after "ab": a limit of 3 has room for one, so it is dropped whole,
    // and 4 fits exactly.
    EXPECT_EQ(TavrixPackRules::cleanText("ab" + emoji, 3), "ab");
    EXPECT_EQ(TavrixPackRules::cleanText("ab" + emoji, 4), "ab" + emoji);
}

TEST(TavrixPackRules, Patterns) {
    const std::string sha(64, 'a');
    struct Row {
        std::string name;
        bool preset;
        bool resource;
    };
    // One to three digits are accepted, leading zeros included, so p007 passes and p1000 does not.
    // Case, separators and the end of the string must match exactly: a trailing newline or NUL is
    // enough to refuse a name.
    const std::vector<Row> rows = {
        {"presets/p0.json", true, false},
        {"presets/p1.json", true, false},
        {"presets/p007.json", true, false},
        {"presets/p999.json", true, false},
        {"presets/p1000.json", false, false},
        {"presets/P1.json", false, false},
        {"presets/p1.JSON", false, false},
        {"Presets/p1.json", false, false},
        {"presets/sub/p1.json", false, false},
        {"presets/p.json", false, false},
        {"presets\\p1.json", false, false},
        {"./presets/p1.json", false, false},
        {"presets/p1.json\n", false, false},
        {std::string("presets/p1.json\0", 16), false, false},
        {"resources/" + sha + ".nam", false, true},
        {"resources/" + sha + ".wav", false, true},
        {"resources/" + sha + ".NAM", false, false},
        {"resources/" + std::string(64, 'A') + ".nam", false, false},
        {"resources/" + std::string(63, 'a') + ".nam", false, false},
        {"resources/" + sha + ".nam\n", false, false},
        {"resources/" + sha + ".json", false, false},
        {"../" + sha + ".nam", false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(TavrixPackRules::isPresetFile(r.name), r.preset) << r.name;
        EXPECT_EQ(TavrixPackRules::isResourceFile(r.name), r.resource) << r.name;
    }
    EXPECT_TRUE(TavrixPackRules::isSha256(sha));
    EXPECT_TRUE(TavrixPackRules::isSha256("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(TavrixPackRules::isSha256(std::string(64, 'g')));
    EXPECT_FALSE(TavrixPackRules::isSha256(sha + "\n"));
    // An impulse response is always stored as .wav, so the type alone picks the extension.
    EXPECT_EQ(TavrixPackRules::resourceFileName(sha, TavrixPackResourceType::nam), "resources/" + sha + ".nam");
    EXPECT_EQ(TavrixPackRules::resourceFileName(sha, TavrixPackResourceType::ir), "resources/" + sha + ".wav");
}

}  // namespace
}  // namespace tavrix
