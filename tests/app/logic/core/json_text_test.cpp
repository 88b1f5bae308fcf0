// The quick reading of large JSON texts must agree with the JSON library on every text: what it
// takes, how it lays a value out, and what the preference store reads from its file.
#include "core/json/tavrix_json_text.h"
#include "core/prefs/preference_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {
namespace {

using TextJson = nlohmann::ordered_json;

// `seed` with `edits` bytes, each one of `pieces`, put in or written over at random places.
std::string jsonTextWithEdits(const std::string& seed, std::string_view pieces, int edits, std::mt19937& random) {
    std::string text = seed;
    for (int edit = 0; edit < edits; ++edit) {
        const size_t at = random() % (text.size() + 1);
        const char c = pieces[random() % pieces.size()];
        if (random() % 2 || at == text.size()) {
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
        } else {
            text[at] = c;
        }
    }
    return text;
}

TEST(JsonTextTest, TakesExactlyWhatTheJsonLibraryTakes) {
    const std::vector<std::string> texts = {
        "", " ", "{}", "[]", " [ 1 , 2 ] ", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", "{\"a\":1,}", "[1,]", "[1 2]", "{\"a\" 1}",
        "{1:2}", "[01]", "[-]", "[1.]", "[.5]", "[1e]", "[1e+5]", "[-0.0e-0]", "[1e308]", "[1e309]", "[-1e400]",
        "[123456789012345678901234567890]", "[0.00000000000000000000001e330]", "[tru]", "[true]", "[nul]", "[null]",
        "[\"\\u00e9\"]", "[\"\\uD83D\\uDE00\"]", "[\"\\uD83D\"]", "[\"\\uDE00\"]", "[\"\\uD83Dx\"]", "[\"\\u12G4\"]",
        "[\"\\x\"]", "[\"\\/\"]", "[\"a\tb\"]", "[\"\x01\"]", "[\"\xC3\xA9\"]", "[\"\xC3\"]", "[\"\xC0\xAF\"]",
        "[\"\xE0\x80\xAF\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xF0\x9F\x98\x80\"]", "[\"\xFF\"]",
        "{\"a\":{\"b\":[{},[],{\"c\":null}]}}", "[[[[[]]]]]", "[[[[[]]]]", "{\"a\":1}}", "1 2", "\"x\"", "-", "[\"abc",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(json_text::isValid(text), TextJson::accept(text.begin(), text.end())) << text;
    }
    // And over many small changes of a text with every kind of value in it.
    const std::string seed =
        "{\"a\":[1,2.5,-0,1e5,true,false,null,\"x\\\"y\\\\z\\/\\n\\u00e9\\ud83d\\ude00\"],\"b\":{},\"c\":[ ]}";
    const std::string_view pieces = "{}[],:\"\\ -+.eE019tfnu\x01\xc3\xa9\xed\xa0xD";
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = jsonTextWithEdits(seed, pieces, 3, random);
        ASSERT_EQ(json_text::isValid(text), TextJson::accept(text.begin(), text.end())) << text;
    }
}

// A value's events written out, one per line, doubles by their bits (so -0.0 differs from 0.0).
std::string jsonTextRealLine(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return "r" + std::to_string(bits) + "\n";
}

class JsonTextEventLog final : public json_text::ValueEvents {
public:
    std::string log;
    void beginObject() override { log += "{\n"; }
    void beginArray() override { log += "[\n"; }
    void end() override { log += "end\n"; }
    void key(std::string_view name) override { log += "k" + std::string(name) + "\n"; }
    void null() override { log += "null\n"; }
    void boolean(bool value) override { log += value ? "true\n" : "false\n"; }
    void integer(std::int64_t value) override { log += "i" + std::to_string(value) + "\n"; }
    void unsignedInteger(std::uint64_t value) override { log += "u" + std::to_string(value) + "\n"; }
    void real(double value) override { log += jsonTextRealLine(value); }
    void string(std::string_view value) override { log += "s" + std::string(value) + "\n"; }
};

// The JSON library's own event reader, written out the same way.
struct JsonTextLibraryLog {
    std::string log;
    bool null() { return add("null\n"); }
    bool boolean(bool value) { return add(value ? "true\n" : "false\n"); }
    bool number_integer(std::int64_t value) { return add("i" + std::to_string(value) + "\n"); }
    bool number_unsigned(std::uint64_t value) { return add("u" + std::to_string(value) + "\n"); }
    bool number_float(double value, const std::string&) { return add(jsonTextRealLine(value)); }
    bool string(std::string& value) { return add("s" + value + "\n"); }
    bool binary(TextJson::binary_t&) { return true; }
    bool start_object(std::size_t) { return add("{\n"); }
    bool key(std::string& name) { return add("k" + name + "\n"); }
    bool end_object() { return add("end\n"); }
    bool start_array(std::size_t) { return add("[\n"); }
    bool end_array() { return add("end\n"); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
    bool add(const std::string& line) {
        log += line;
        return true;
    }
};

// Whether readValue takes `text` as the library does and, when it does, tells the same events.
void expectJsonTextEventsOfLibrary(const std::string& text) {
    JsonTextEventLog ours;
    JsonTextLibraryLog library;
    const bool taken = json_text::readValue(text, ours);
    ASSERT_EQ(taken, TextJson::sax_parse(text.begin(), text.end(), &library)) << text;
    if (taken) {
        EXPECT_EQ(ours.log, library.log) << text;
    }
}

TEST(JsonTextTest, ReadsValuesAsTheJsonLibrarysEventReaderDoes) {
    const std::vector<std::string> texts = {
        // Number kinds: unsigned, signed with a minus (minus zero too), a double past 64 bits.
        "[0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
        "[-0.0,0.0,1.5,1e5,1E+2,-2e-3,1e308,1e-400,-1e-400,4.9e-324,2.2250738585072011e-308]",
        "[123456789012345678901234567890,-0.33333333333333333333333333333333333333,1e309]",
        // Keys and texts decoded; the last of a key given twice is one more event.
        R"({"a":1,"a":2,"i\u0064":"\u00e9 \ud83c\udfb8 \"q\" \\ \/ \u0000 \n\t\b\f\r","":""})",
        "{\"\xC3\xA9\":\"\xF0\x9F\x98\x80\"}", "[\"\xFF\"]", "[\"\\ud83c\"]", "[\"a\x01\"]",
        // Around the value: a byte order mark and white space; nothing else.
        "\xEF\xBB\xBF {\"a\" : [ true , false , null ] } ", "\"x\"", "7", "", "{\"a\":1}}", "[1,]",
        std::string(3000, '[') + std::string(3000, ']'),
    };
    for (const std::string& text : texts) expectJsonTextEventsOfLibrary(text);
    const std::string seed =
        "{\"a\":[1,2.5,-0,1e5,true,false,null,\"x\\\"y\\\\z\\/\\n\\u00e9\\ud83d\\ude00\"],\"b\":{},\"c\":[ ]}";
    const std::string_view pieces = "{}[],:\"\\ -+.eE019tfnu\x01\xc3\xa9\xed\xa0xD";
    std::mt19937 random(29);
    for (int round = 0; round < 5000; ++round) expectJsonTextEventsOfLibrary(jsonTextWithEdits(seed, pieces, 3, random));
}

TEST(JsonTextTest, LaysValuesOutAndCutsListsAsTheJsonLibraryDoes) {
    const TextJson values[] = {
        TextJson::object(),
        TextJson::array(),
        TextJson{{"id", "1"}, {"name", "a\"b\\c,d:{}[] \n\t/é"}, {"v", TextJson{{"x", TextJson::array({1, 2.5, nullptr})}}},
                 {"e", TextJson::object()}, {"f", TextJson::array({TextJson::array(), TextJson::object()})}},
        TextJson::array({TextJson::object(), TextJson::array({TextJson{{"k", false}}}), -3, "x"}),
    };
    for (const TextJson& value : values) {
        const std::string compact = value.dump();
        for (int depth = 0; depth < 3; ++depth) {
            TextJson wrapped = value;
            for (int d = 0; d < depth; ++d) wrapped = TextJson::array({wrapped});
            const std::string whole = wrapped.dump(1);
            std::string prefix, suffix;
            for (int d = 0; d < depth; ++d) {
                prefix += "[\n" + std::string(static_cast<size_t>(d + 1), ' ');
                suffix = "\n" + std::string(static_cast<size_t>(d), ' ') + "]" + suffix;
            }
            for (const std::string& from : {compact, value.dump(3)}) {
                std::string out = prefix;
                json_text::appendPretty(out, from, depth);
                EXPECT_EQ(out + suffix, whole) << compact << " at " << depth;
            }
        }
        std::string storage;
        EXPECT_EQ(json_text::compactForm(value.dump(2), storage), compact);
        EXPECT_EQ(json_text::compactForm(compact, storage).data(), compact.data());  // taken as it is
    }
    const std::string list = " [ {\"a\" : [1,2]} ,\"x,]\" , 3 ,[ ] ] ";
    const auto elements = json_text::arrayElements(list);
    ASSERT_TRUE(elements);
    std::vector<std::string_view> texts;
    for (const auto& element : elements->items) texts.push_back(element.text);
    EXPECT_EQ(texts, (std::vector<std::string_view>{"{\"a\" : [1,2]}", "\"x,]\"", "3", "[ ]"}));
    EXPECT_TRUE(elements->spaced);
    EXPECT_FALSE(json_text::arrayElements("{}"));
    EXPECT_FALSE(json_text::arrayElements("[1,"));
    const auto members = json_text::objectMembers("{\"a\\u0062\":1, \"c\" : {\"d\":[]} }");
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ(json_text::decodeString((*members)[0].first), "ab");
    EXPECT_EQ((*members)[1].second, "{\"d\":[]}");
}

// Values nested up to the indentation limit are laid out byte for byte as the library does; deeper
// ones, however deep, grow by no more than a constant factor.
TEST(JsonTextTest, LaysOutDeepValuesWithinAConstantFactorOfTheirSize) {
    // `levels` containers, each holding the next (and a number beside it in an object), written
    // with the library's spacing or none.
    const auto nested = [](size_t levels, bool objects, bool spaced) {
        std::string text;
        const char* open = objects ? (spaced ? "{ \"n\" : 1 , \"a\" : " : "{\"n\":1,\"a\":") : (spaced ? "[ " : "[");
        for (size_t i = 0; i < levels; ++i) text += open;
        text += "\"x y\"";
        for (size_t i = 0; i < levels; ++i) text += objects ? (spaced ? " }" : "}") : (spaced ? " ]" : "]");
        return text;
    };
    // The texts here hold no escapes.
    const auto withoutSpace = [](const std::string& text) {
        std::string out;
        bool inString = false;
        for (const char c : text) {
            if (c == '"') inString = !inString;
            if (inString || (c != ' ' && c != '\n')) out.push_back(c);
        }
        return out;
    };
    const int limit = json_text::kPrettyIndentLimit;
    // As deep as the limit lets the library's own layout through, at the levels the vault uses.
    for (const bool objects : {false, true}) {
        for (int depth = 0; depth <= 2; ++depth) {
            const size_t levels = static_cast<size_t>(limit - depth);
            const std::string compact = nested(levels, objects, false);
            TextJson wrapped = TextJson::parse(compact);
            for (int d = 0; d < depth; ++d) wrapped = TextJson::array({wrapped});
            std::string prefix, suffix;
            for (int d = 0; d < depth; ++d) {
                prefix += "[\n" + std::string(static_cast<size_t>(d + 1), ' ');
                suffix = "\n" + std::string(static_cast<size_t>(d), ' ') + "]" + suffix;
            }
            std::string out = prefix;
            json_text::appendPretty(out, compact, depth);
            EXPECT_EQ(out + suffix, wrapped.dump(1)) << levels << (objects ? " objects" : " lists") << " at " << depth;
        }
    }
    const struct {
        size_t levels;
        bool objects;
        bool spaced;
        int depth;
    } deep[] = {
        {static_cast<size_t>(limit) + 1, false, false, 0}, {static_cast<size_t>(limit), true, true, 1},
        {10000, false, false, 1}, {10000, true, true, 1}, {100000, false, true, 1}, {100000, true, false, 0},
    };
    for (const auto& c : deep) {
        const std::string text = nested(c.levels, c.objects, c.spaced);
        const std::string compact = withoutSpace(text);
        std::string out;
        json_text::appendPretty(out, text, c.depth);
        ASSERT_LE(out.size(), compact.size() * static_cast<size_t>(limit + 2)) << c.levels << " at " << c.depth;
        EXPECT_EQ(withoutSpace(out), compact) << c.levels << " at " << c.depth;
        EXPECT_TRUE(json_text::isValid(out)) << c.levels << " at " << c.depth;
        // No line is indented past the limit.
        size_t deepestIndent = 0;
        for (size_t at = 0; at < out.size(); ++at) {
            if (out[at] != '\n') continue;
            const size_t next = out.find_first_not_of(' ', at + 1);
            deepestIndent = std::max(deepestIndent, (next == std::string::npos ? out.size() : next) - at - 1);
        }
        EXPECT_LE(deepestIndent, static_cast<size_t>(limit)) << c.levels << " at " << c.depth;
    }
}

// A list's elements and their ids, found while the list is checked, are those the library reads.
TEST(JsonTextTest, CutsAListAndFindsItsIdsAsTheJsonLibraryReadsThem) {
    const struct {
        std::string text;
        bool spaced;
    } cases[] = {
        {"[]", false},
        {"[ ]", true},
        {"[]\n", true},
        {"\xEF\xBB\xBF[{\"id\":1}]", false},
        {"[{\"id\":\"a b\",\"v\":{\"id\":\"inner\"}},{\"x\":[{\"id\":2}]},{\"\\u0069d\":\"esc\"},7,\"id\"]", false},
        {"[{\"id\":1,\"id\":{\"k\":[1, 2]}},{\"id\" : null},[{\"id\":3}],{}]", true},
    };
    for (const auto& c : cases) {
        const auto elements = json_text::arrayElements(c.text);
        ASSERT_TRUE(elements) << c.text;
        EXPECT_EQ(elements->spaced, c.spaced) << c.text;
    }
    // Over many small changes of a list with every kind of element, each answer checked against
    // the library's own reading.
    const std::string seed =
        "[{\"id\":\"a\",\"v\":{\"id\":1}},{\"\\u0069d\":2,\"id\":[3]},{\"x\":{\"id\":4}},[{\"id\":5}],6,\"s\",null,{}]";
    std::mt19937 random(7);
    int lists = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string text = jsonTextWithEdits(seed, "{}[],:\"\\ id0u9", 2, random);
        const TextJson library = TextJson::parse(text, nullptr, false);
        const auto elements = json_text::arrayElements(text);
        ASSERT_EQ(elements.has_value(), !library.is_discarded() && library.is_array()) << text;
        if (!elements) continue;
        ++lists;
        ASSERT_EQ(elements->items.size(), library.size()) << text;
        for (size_t i = 0; i < library.size(); ++i) {
            const auto& element = elements->items[i];
            ASSERT_EQ(TextJson::parse(element.text), library[i]) << text;
            const bool hasId = library[i].is_object() && library[i].contains("id");
            ASSERT_EQ(element.id.has_value(), hasId) << text;
            if (hasId) {
                ASSERT_EQ(TextJson::parse(*element.id), library[i]["id"]) << text;
            }
        }
    }
    EXPECT_GT(lists, 1000);  // the edits left enough lists to compare
}

TEST(JsonTextTest, ThePreferenceFileReadsAsTheJsonLibraryReadsIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string big;
    for (int i = 0; i < 2000; ++i) big += "item " + std::to_string(i) + " é \\u00e9 \\\" \\\\ \\/ \\n \\uD83D\\uDE00 ,";
    const std::string bigValue = "\"" + big + "\"";
    const std::string texts[] = {
        "{\"a\":1,\"b\":-2,\"c\":2.5,\"d\":true,\"e\":null,\"f\":[\"x\",\"y\"],\"g\":\"t\"}",
        "{\"big\":" + bigValue + ",\"small\":\"s\",\"big\":" + bigValue + "}",
        "\xEF\xBB\xBF{\"k\":" + bigValue + ",\"other\":" + bigValue + "}",
        "{\"dup\":1,\"x\":" + bigValue + ",\"dup\":2}",
    };
    int n = 0;
    for (const std::string& text : texts) {
        const QString path = dir.filePath(QStringLiteral("p%1.json").arg(n++));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), qint64(text.size()));
        f.close();
        PreferenceStore store(path);
        ASSERT_TRUE(store.load());
        const TextJson expected = TextJson::parse(text);
        QStringList keys;
        for (auto it = expected.begin(); it != expected.end(); ++it) keys << QString::fromStdString(it.key());
        EXPECT_EQ(store.keys(), keys);
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (it->is_string()) {
                std::string read;
                EXPECT_TRUE(store.readText(key, [&read](std::string_view t) { read.assign(t); }));
                EXPECT_EQ(read, it->get<std::string>()) << it.key();
            } else if (it->is_number_integer()) {
                EXPECT_EQ(store.getInt(key), it->get<qint64>());
            }
        }
        // And writes its file as the library writes the whole object, texts kept apart or not.
        store.setInt(QStringLiteral("written"), 1);
        store.flush();
        TextJson written = expected;
        written["written"] = 1;
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll().toStdString(), written.dump(2) + "\n") << "text " << n - 1;
        f.close();
    }
}

// The preference file's texts are quoted byte for byte as the library quotes them, and refused as
// it refuses them.
TEST(JsonTextTest, QuotesTextsAsTheJsonLibraryDoes) {
    const std::string texts[] = {
        "",
        "plain",
        "[{\"id\":\"1\",\"name\":\"a\\\\b\"}]",
        std::string("\x01\x1f\b\t\n\f\r\x7f", 8) + std::string(1, '\0'),
        "Ação 🎸 \xE2\x82\xAC \xF4\x8F\xBF\xBF",
        "\xC3\x28",          // a lead byte without its tail
        "\xC0\xAF",          // an overlong form
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "ends in \xE2\x82",  // cut short
    };
    for (const std::string& text : texts) {
        std::string expected;
        bool libraryRefuses = false;
        try {
            expected = TextJson(text).dump();
        } catch (const nlohmann::json::type_error&) {
            libraryRefuses = true;
        }
        std::string out = "x";
        if (libraryRefuses) {
            EXPECT_THROW(json_text::appendQuoted(out, text), nlohmann::json::type_error) << text;
            continue;
        }
        json_text::appendQuoted(out, text);
        EXPECT_EQ(out, "x" + expected) << text;
    }
}

}  // namespace
}  // namespace tavrix
