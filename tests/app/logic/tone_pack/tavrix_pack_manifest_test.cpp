/*
 * Tests how a pack manifest is written to JSON and read back, and which faults reading forgives.
 * One test sends a filled manifest through text and compares the fields. The table tests patch a
 * minimal JSON object, then either check what `fromJson` made of it or expect one of its two
 * exception types. Together they draw the line between values that are replaced, cut or dropped
 * and those that refuse the whole manifest.
 */
#include "features/tone_pack/domain/tavrix_pack_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using Json = TavrixPackJson;

// 64 lowercase hex digits, the form a resource hash must have to be read; the tests below show
// capitals being dropped.
const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');

// The smallest manifest that reads, to patch per case.
Json minimal() {
    // The presets entry must stay, because a patch in the error test reaches into `presets[0]`.
    return Json{{"format", "tavrix-pack"},
                {"presets", Json::array({Json{{"file", "presets/p1.json"}, {"name", "Um"}}})},
                {"resources", Json::array()}};
}

// Holds both sides of the optional parts: p1 has a base preset and level where p2 has neither, and
// resource `a` is included with size and full rights where `b` is not.
TavrixPackManifest full() {
    TavrixPackManifest m;
    m.formatVersion = 1;
    m.packId = "0123456789abcdef0123456789abcdef";
    m.kind = "collection";
    m.title = "Timbres de sexta";
    m.description = "Dois timbres.\nCom linhas.";
    m.tags = {"rock", "ação"};
    m.displayName = "Ana";
    m.createdAt = ToneDateTime::fromMicros(1796196605120123);
    m.version = "1.4.2";
    m.platform = TavrixPackPlatform::windows;
    m.reference = {{"banda", "Exemplo"}, {"música", "Tema"}};
    TavrixPackPresetEntry p1;
    p1.file = "presets/p1.json";
    p1.name = "Crunch";
    p1.resources = {kShaA, kShaB};
    p1.calibration = {TavrixPackPlatform::windows, std::string("factory_1"), -6.5};
    TavrixPackPresetEntry p2;
    p2.file = "presets/p2.json";
    p2.name = "Lead";
    p2.resources = {kShaA};
    p2.calibration = {TavrixPackPlatform::android, std::nullopt, std::nullopt};
    m.presets = {p1, p2};
    TavrixPackResource a;
    a.sha256 = kShaA;
    a.type = TavrixPackResourceType::nam;
    a.displayName = "Modelo";
    a.included = true;
    a.bytes = 1234;
    a.rights = {TavrixPackLicense::ccBy, "Autor", "Crédito", "https://example.org"};
    TavrixPackResource b;
    b.sha256 = kShaB;
    b.type = TavrixPackResourceType::ir;
    b.displayName = "Caixa";
    b.included = false;
    b.rights = {TavrixPackLicense::personalUse, "", "", ""};
    m.resources = {a, b};
    // Deliberately not in alphabetical order, so that sorted keys would show in the round trip.
    m.extras = Json{{"zExtra", Json{{"k", 1}}}, {"aExtra", "v"}};
    return m;
}

// Gives the keys in the object's own order, which for this JSON type is the order of insertion.
std::vector<std::string> manifestKeysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

TEST(TavrixPackManifest, RoundTripKeepsEveryField) {
    const TavrixPackManifest m = full();
    Json json = m.toJson();
    // Unknown keys come first, in their original order, followed by the known ones in a fixed
    // sequence.
    EXPECT_EQ(manifestKeysOf(json), (std::vector<std::string>{"zExtra", "aExtra", "format", "formatVersion", "packId", "kind",
                                                      "title", "description", "tags", "creator", "createdAt",
                                                      "createdWith", "requires", "reference", "presets", "resources",
                                                      "signature"}));
    EXPECT_EQ(json["createdAt"], "2026-12-02T07:30:05.120123Z");
    EXPECT_EQ(json["createdWith"].dump(), R"({"app":"TAVRIX Rigwerk","version":"1.4.2","platform":"windows"})");
    EXPECT_EQ(json["requires"].dump(), R"({"minFormatVersion":1})");
    EXPECT_TRUE(json["signature"].is_null());
    // Comparing the dumped text also pins the order of keys and the form of numbers, which
    // comparing objects by value could miss.
    EXPECT_EQ(json["presets"][0].dump(),
              R"({"file":"presets/p1.json","name":"Crunch","resources":[")" + kShaA + R"(",")" + kShaB +
                  R"("],"calibration":{"platform":"windows","basePresetId":"factory_1","baseFactoryLevelDb":-6.5}})");
    // `id` and `file` are not set in `full`: both are built from the hash, and the file's
    // extension comes from the type.
    EXPECT_EQ(json["resources"][0].dump(),
              R"({"id":"lib:)" + kShaA + R"(","type":"nam","sha256":")" + kShaA +
                  R"(","displayName":"Modelo","included":true,"file":"resources/)" + kShaA +
                  R"(.nam","bytes":1234,"rights":{"license":"CC-BY-4.0","author":"Autor","credit":"Crédito","source":"https://example.org"}})");
    // A resource that is not included is written without `file` and `bytes`, and empty rights
    // texts are left out.
    EXPECT_EQ(json["resources"][1].dump(), R"({"id":"lib:)" + kShaB + R"(","type":"ir","sha256":")" + kShaB +
                                               R"(","displayName":"Caixa","included":false,"rights":{"license":"personal-use"}})");

    // Reading ignores this value. It must not land in the extras either, or the extras comparison
    // below would fail.
    json["signature"] = "forged";
    // Goes through text, so escaping and accented characters are covered as well as the structure.
    const TavrixPackManifest back = TavrixPackManifest::fromJson(Json::parse(json.dump()));
    EXPECT_EQ(back.formatVersion, m.formatVersion);
    EXPECT_EQ(back.packId, m.packId);
    EXPECT_EQ(back.kind, m.kind);
    EXPECT_EQ(back.title, m.title);
    EXPECT_EQ(back.description, m.description);
    EXPECT_EQ(back.tags, m.tags);
    EXPECT_EQ(back.displayName, m.displayName);
    EXPECT_EQ(back.createdAt, m.createdAt);
    EXPECT_EQ(back.version, m.version);
    EXPECT_EQ(back.platform, m.platform);
    EXPECT_EQ(back.reference, m.reference);
    EXPECT_EQ(back.presets, m.presets);
    EXPECT_EQ(back.resources, m.resources);
    EXPECT_EQ(back.extras, m.extras);
    // Extras read from JSON return to the front when written again, so a second round trip keeps
    // the same order.
    EXPECT_EQ(manifestKeysOf(back.toJson()).front(), "zExtra");
    EXPECT_TRUE(back.toJson()["signature"].is_null());
    // Lookup is by hash and gives a null pointer when nothing matches, so the result has to be
    // checked before use.
    ASSERT_NE(back.resource(kShaB), nullptr);
    EXPECT_EQ(back.resource(kShaB)->displayName, "Caixa");
    EXPECT_EQ(back.resource(std::string(64, 'c')), nullptr);
    EXPECT_EQ(*back.resources[0].file(), "resources/" + kShaA + ".nam");
    // A resource left out of the pack has no file name, even though its hash and type would be
    // enough to build one.
    EXPECT_FALSE(back.resources[1].file().has_value());
}

TEST(TavrixPackManifest, CreatedAtInUtc) {
    TavrixPackManifest m;
    m.createdAt = ToneDateTime::fromMicros(1796189405120000);
    // Whole milliseconds are written with three digits; the round trip above shows six when
    // microseconds remain.
    EXPECT_EQ(m.toJson()["createdAt"], "2026-12-02T05:30:05.120Z");
    Json json = minimal();
    // 07:30 at +02:00 is 05:30 UTC, the same instant as above.
    json["createdAt"] = "2026-12-02T07:30:05.120+02:00";
    EXPECT_EQ(TavrixPackManifest::fromJson(json).createdAt, m.createdAt);
    json["createdAt"] = "ontem";
    EXPECT_EQ(TavrixPackManifest::fromJson(json).createdAt, ToneDateTime{});
    json["createdAt"] = 5;
    // Neither an unreadable date nor a number throws; both give the default time. Numeric fields
    // such as formatVersion are stricter and reject a wrong type.
    EXPECT_EQ(TavrixPackManifest::fromJson(json).createdAt, ToneDateTime{});
}

// `patch` edits a fresh minimal manifest before it is read, and `check` looks at the result.
struct LenientCase {
    const char* what;
    std::function<void(Json&)> patch;
    std::function<void(const TavrixPackManifest&)> check;
};

TEST(TavrixPackManifest, LenientReading) {
    const std::vector<LenientCase> cases = {
        {"defaults", [](Json&) {},
         [](const TavrixPackManifest& m) {
             // These values apply when the key is absent; a kind with nothing left after cleaning
             // falls back to "preset" too.
             EXPECT_EQ(m.formatVersion, 1);
             EXPECT_EQ(m.kind, "preset");
             EXPECT_EQ(m.title, "SOM IMPORTADO");
             EXPECT_EQ(m.platform, TavrixPackPlatform::other);
             EXPECT_TRUE(m.extras.empty());
         }},
        {"kind of control characters", [](Json& j) { j["kind"] = "\x01\x02\x7F"; },
         [](const TavrixPackManifest& m) { EXPECT_EQ(m.kind, "preset"); }},
        {"25 tags, only the first 20 looked at",
         [](Json& j) {
             Json tags = Json::array();
             // Makes t0 to t24. Keeping 20 leaves t19 as the last.
             for (int i = 0; i < 25; ++i) tags.push_back("t" + std::to_string(i));
             j["tags"] = tags;
         },
         [](const TavrixPackManifest& m) {
             ASSERT_EQ(m.tags.size(), 20u);
             EXPECT_EQ(m.tags.back(), "t19");
         }},
        {"tags: empty text, a number, x", [](Json& j) { j["tags"] = Json::array({"", 3, " x "}); },
         [](const TavrixPackManifest& m) { EXPECT_EQ(m.tags, std::vector<std::string>{"x"}); }},
        {"resources with capital SHA-256 or type dropped",
         [](Json& j) {
             // Hash and type are matched by case, so the first two entries are dropped, as are the
             // two that are not objects. Bad entries never refuse the whole list; only the last
             // valid one remains.
             j["resources"] = Json::array({Json{{"sha256", std::string(64, 'A')}, {"type", "nam"}},
                                           Json{{"sha256", kShaA}, {"type", "NAM"}}, Json{{"sha256", kShaB}, {"type", "ir"}},
                                           "junk", 5});
         },
         [](const TavrixPackManifest& m) {
             ASSERT_EQ(m.resources.size(), 1u);
             EXPECT_EQ(m.resources[0].sha256, kShaB);
             // Without a display name, the label comes from the type.
             EXPECT_EQ(m.resources[0].displayName, "IR");
             EXPECT_FALSE(m.resources[0].included);
             EXPECT_EQ(m.resources[0].rights.license, TavrixPackLicense::unknown);
         }},
        {"included only for true, bytes truncated",
         [](Json& j) {
             // The text "true" does not count as included. The size -1e300 is far outside 64 bits,
             // where a plain cast to an integer would be undefined behaviour.
             j["resources"] = Json::array({Json{{"sha256", kShaA}, {"type", "nam"}, {"included", "true"}, {"bytes", 12.9}},
                                           Json{{"sha256", kShaB}, {"type", "nam"}, {"included", true}, {"bytes", -1e300}}});
         },
         [](const TavrixPackManifest& m) {
             ASSERT_EQ(m.resources.size(), 2u);
             EXPECT_FALSE(m.resources[0].included);
             // The fraction is cut off, not rounded: 12.9 gives 12.
             EXPECT_EQ(m.resources[0].bytes, 12);
             EXPECT_EQ(m.resources[0].displayName, "NAM");
             EXPECT_TRUE(m.resources[1].included);
             // A size out of range stops at the nearest limit instead of wrapping.
             EXPECT_EQ(m.resources[1].bytes, std::numeric_limits<std::int64_t>::min());
         }},
        {"preset files with four digits or no number dropped",
         [](Json& j) {
             // Only p12 has an accepted name. In its resource list the malformed hash and the
             // number are dropped, but the repeated valid hash stays twice.
             j["presets"] = Json::array({Json{{"file", "presets/p1000.json"}}, Json{{"file", "presets/px.json"}},
                                         Json{{"file", "presets/p12.json"}, {"resources", Json::array({kShaA, "A", 3, kShaA})}}});
         },
         [](const TavrixPackManifest& m) {
             ASSERT_EQ(m.presets.size(), 1u);
             EXPECT_EQ(m.presets[0].file, "presets/p12.json");
             // An unnamed preset gets the same default text as an untitled manifest.
             EXPECT_EQ(m.presets[0].name, "SOM IMPORTADO");
             EXPECT_EQ(m.presets[0].resources, (std::vector<std::string>{kShaA, kShaA}));
         }},
        {"unknown licence and platform codes",
         [](Json& j) {
             // Codes are matched by case: "Windows" and "cc0" are not "windows" and "CC0". An
             // unknown code reads as a fallback value rather than an error.
             j["createdWith"] = Json{{"platform", "Windows"}};
             j["resources"] = Json::array({Json{{"sha256", kShaA}, {"type", "nam"}, {"rights", Json{{"license", "cc0"}}}}});
         },
         [](const TavrixPackManifest& m) {
             EXPECT_EQ(m.platform, TavrixPackPlatform::other);
             EXPECT_EQ(m.resources[0].rights.license, TavrixPackLicense::unknown);
         }},
        {"calibration: platform defaults to the manifest's, id bounded, level read",
         [](Json& j) {
             // The 81-character base id is dropped whole, unlike titles and descriptions, which
             // are cut; a shortened id could name a different preset.
             j["createdWith"] = Json{{"platform", "android"}};
             j["presets"] = Json::array({Json{{"file", "presets/p1.json"}, {"calibration", Json{{"basePresetId", std::string(81, 'i')}, {"baseFactoryLevelDb", 3}}}},
                                         Json{{"file", "presets/p2.json"}, {"calibration", Json{{"platform", "windows"}, {"basePresetId", ""}}}},
                                         Json{{"file", "presets/p3.json"}, {"calibration", "junk"}}});
         },
         [](const TavrixPackManifest& m) {
             ASSERT_EQ(m.presets.size(), 3u);
             EXPECT_EQ(m.presets[0].calibration.platform, TavrixPackPlatform::android);
             EXPECT_FALSE(m.presets[0].calibration.basePresetId.has_value());
             // The level is kept although the base id beside it was dropped, and the integer 3 is
             // read as a double.
             EXPECT_EQ(m.presets[0].calibration.baseFactoryLevelDb, 3.0);
             // The preset's own platform wins over the manifest's.
             EXPECT_EQ(m.presets[1].calibration.platform, TavrixPackPlatform::windows);
             EXPECT_FALSE(m.presets[1].calibration.basePresetId.has_value());
             // A calibration that is not an object counts as absent and takes the manifest's
             // platform.
             EXPECT_EQ(m.presets[2].calibration.platform, TavrixPackPlatform::android);
         }},
        {"texts cleaned and cut",
         [](Json& j) {
             // Outer spaces are trimmed and the two tabs become a single space.
             j["title"] = "  Meu\t\tSom  ";
             j["packId"] = std::string(70, 'p');
             j["description"] = std::string(600, 'd');
             j["creator"] = Json{{"displayName", 5}};
             j["createdWith"] = Json{{"version", std::string(30, '9')}};
             // "banda" followed by a control character cleans to "banda", so it meets the first
             // key again. The number is dropped, and the last pair is cut to 30 characters of key
             // and 80 of value.
             j["reference"] = Json{{"banda", "X"}, {"banda\x01", "Y"}, {"n", 3}, {std::string(40, 'k'), std::string(90, 'v')}};
         },
         [](const TavrixPackManifest& m) {
             EXPECT_EQ(m.title, "Meu Som");
             EXPECT_EQ(m.packId.size(), 64u);
             EXPECT_EQ(m.description.size(), 500u);
             // A number where text belongs reads as empty here and does not throw.
             EXPECT_EQ(m.displayName, "");
             EXPECT_EQ(m.version.size(), 20u);
             ASSERT_EQ(m.reference.size(), 2u);
             // When cleaned keys collide, the later value replaces the earlier one in its original
             // position.
             EXPECT_EQ(m.reference[0], (std::pair<std::string, std::string>{"banda", "Y"}));
             EXPECT_EQ(m.reference[1], (std::pair<std::string, std::string>(std::string(30, 'k'), std::string(80, 'v'))));
         }},
        {"formatVersion read, not tested", [](Json& j) { j["formatVersion"] = 7; },
         [](const TavrixPackManifest& m) { EXPECT_EQ(m.formatVersion, 7); }},
        {"formatVersion 1e300 saturates", [](Json& j) { j["formatVersion"] = 1e300; },
         [](const TavrixPackManifest& m) { EXPECT_EQ(m.formatVersion, std::numeric_limits<std::int64_t>::max()); }},
        {"minFormatVersion -1e300 is below 1", [](Json& j) { j["requires"] = Json{{"minFormatVersion", -1e300}}; },
         [](const TavrixPackManifest&) {}},
        {"minFormatVersion 1.9 truncates to 1", [](Json& j) { j["requires"] = Json{{"minFormatVersion", 1.9}}; },
         [](const TavrixPackManifest&) {}},
        {"requires that is not a map", [](Json& j) { j["requires"] = 9; }, [](const TavrixPackManifest&) {}},
        {"a repeated resource keeps the first",
         [](Json& j) {
             // The hash alone decides what counts as a repeat; a different type does not make a
             // second resource.
             j["resources"] = Json::array({Json{{"sha256", kShaA}, {"type", "nam"}, {"displayName", "first"}},
                                           Json{{"sha256", kShaA}, {"type", "ir"}, {"displayName", "second"}}});
         },
         [](const TavrixPackManifest& m) {
             ASSERT_EQ(m.resources.size(), 1u);
             EXPECT_EQ(m.resources[0].displayName, "first");
         }},
        {"a repeated preset file keeps the first",
         [](Json& j) {
             Json presets = Json::array();
             // The thousand entries n0 to n999 fold into n0, and p2 behind them must still be
             // read.
             for (int i = 0; i < 1000; ++i) presets.push_back(Json{{"file", "presets/p1.json"}, {"name", "n" + std::to_string(i)}});
             presets.push_back(Json{{"file", "presets/p2.json"}});
             j["presets"] = presets;
         },
         [](const TavrixPackManifest& m) {
             ASSERT_EQ(m.presets.size(), 2u);
             EXPECT_EQ(m.presets[0].name, "n0");
             EXPECT_EQ(m.presets[1].file, "presets/p2.json");
         }},
        {"unknown keys kept in order, signature dropped",
         [](Json& j) {
             // `signature` is a known key and so is not kept as an extra. The null under `a` is
             // kept, since an unknown key is preserved whatever its value.
             j["signature"] = "x";
             j["b"] = Json::array({1, 2});
             j["a"] = nullptr;
         },
         [](const TavrixPackManifest& m) { EXPECT_EQ(m.extras.dump(), R"({"b":[1,2],"a":null})"); }},
    };
    for (const LenientCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so one patch cannot affect the next.
        Json json = minimal();
        c.patch(json);
        // Rows with an empty check still test something: `fromJson` must not throw. For instance,
        // a minFormatVersion of 1.9 truncates to 1 and is therefore not newer.
        c.check(TavrixPackManifest::fromJson(json));
    }
}

TEST(TavrixPackManifest, FormatAndTypeErrors) {
    // `notAPack` and `newer` arrive as the same exception type and differ only in message;
    // `typeError` has a type of its own.
    enum class Outcome { notAPack, newer, typeError };
    struct Row {
        const char* what;
        std::function<void(Json&)> patch;
        Outcome expected;
    };
    // Only minFormatVersion makes a pack too new: 2 is refused here, while a formatVersion of 7
    // reads in the lenient test. Text in a numeric field is a type error, and so is a number in
    // place of a platform or licence code, although an unknown code given as text is accepted.
    const std::vector<Row> rows = {
        {"format zip", [](Json& j) { j["format"] = "zip"; }, Outcome::notAPack},
        {"no format", [](Json& j) { j.erase("format"); }, Outcome::notAPack},
        {"not a map", [](Json& j) { j = Json::array({1}); }, Outcome::notAPack},
        {"minFormatVersion 2", [](Json& j) { j["requires"] = Json{{"minFormatVersion", 2}}; }, Outcome::newer},
        {"minFormatVersion 1e300", [](Json& j) { j["requires"] = Json{{"minFormatVersion", 1e300}}; }, Outcome::newer},
        {"minFormatVersion \"2\"", [](Json& j) { j["requires"] = Json{{"minFormatVersion", "2"}}; }, Outcome::typeError},
        {"formatVersion \"1\"", [](Json& j) { j["formatVersion"] = "1"; }, Outcome::typeError},
        {"bytes \"3\"",
         [](Json& j) { j["resources"] = Json::array({Json{{"sha256", kShaA}, {"type", "nam"}, {"bytes", "3"}}}); },
         Outcome::typeError},
        {"baseFactoryLevelDb \"3\"",
         [](Json& j) { j["presets"][0]["calibration"] = Json{{"baseFactoryLevelDb", "3"}}; }, Outcome::typeError},
        {"platform 7", [](Json& j) { j["createdWith"] = Json{{"platform", 7}}; }, Outcome::typeError},
        {"license 7",
         [](Json& j) {
             j["resources"] = Json::array({Json{{"sha256", kShaA}, {"type", "nam"}, {"rights", Json{{"license", 7}}}}});
         },
         Outcome::typeError},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Json json = minimal();
        r.patch(json);
        try {
            TavrixPackManifest::fromJson(json);
            // Reached only when `fromJson` returned, which none of these rows allows.
            ADD_FAILURE() << "read";
        } catch (const TavrixPackFormatError& e) {
            // If a type error was expected but a format error came, the message is compared with
            // "a type error", which neither format message is meant to equal, so the row fails.
            EXPECT_EQ(e.message(), r.expected == Outcome::notAPack ? TavrixPackFormatError::kNotAPack
                                   : r.expected == Outcome::newer  ? TavrixPackFormatError::kNewer
                                                                   : "a type error");
        } catch (const TavrixPackTypeError&) {
            // Fails the rows that expected a format error; without this check any type error would
            // pass.
            EXPECT_EQ(r.expected, Outcome::typeError);
        }
    }
}

TEST(TavrixPackManifest, EnumerationCodes) {
    EXPECT_EQ(tavrixPackLicenseFromCode(std::string("CC0")), TavrixPackLicense::cc0);
    EXPECT_EQ(tavrixPackLicenseFromCode(std::string("CC-BY-4.0")), TavrixPackLicense::ccBy);
    EXPECT_EQ(tavrixPackLicenseFromCode(std::string("licensed-redistributable")), TavrixPackLicense::licensedRedistributable);
    // A missing code is not an error: the licence becomes `unknown` and the platform `other`.
    EXPECT_EQ(tavrixPackLicenseFromCode(std::nullopt), TavrixPackLicense::unknown);
    EXPECT_EQ(tavrixPackPlatformFromCode(std::string("android")), TavrixPackPlatform::android);
    EXPECT_EQ(tavrixPackPlatformFromCode(std::nullopt), TavrixPackPlatform::other);
    for (auto l : {TavrixPackLicense::own, TavrixPackLicense::cc0, TavrixPackLicense::ccBy,
                   TavrixPackLicense::licensedRedistributable})
        EXPECT_TRUE(tavrixPackLicenseTravels(l));
    EXPECT_FALSE(tavrixPackLicenseTravels(TavrixPackLicense::personalUse));
    // Since missing and unrecognised codes read as `unknown`, a resource without a readable
    // licence does not travel.
    EXPECT_FALSE(tavrixPackLicenseTravels(TavrixPackLicense::unknown));
}

}  // namespace
}  // namespace tavrix
