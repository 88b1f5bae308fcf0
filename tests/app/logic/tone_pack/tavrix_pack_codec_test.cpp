/*
 * Checks how a sound pack is turned into bytes and back, and which message a damaged or foreign
 * pack gives. sample() builds one valid pack in memory; the refusal tests encode it, open only its
 * zip container, alter single entries, zip them again and hand the result to the decoder. That
 * route allows packs which the encoder would not produce. Further tests cover key order in very
 * large maps, the clean-up of the licence text and the size limit on the file itself.
 */
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/domain/tavrix_zip.h"
#include "features/tone_pack/infrastructure/tavrix_pack_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using Json = TavrixPackJson;

// The manifest, the entry name under resources and the map key all use this hash, so altered bytes
// no longer match their own name.
std::string sha256Of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// Neither constant is a usable sound file: thirty JSON objects in a row are not one document. The
// codec is expected to accept them, as it compares the bytes with their hash and does not
// interpret them.
const QByteArray kModel = QByteArray("{\"version\":\"0.5.4\",\"weights\":[0.1,0.2]}").repeated(30);
const QByteArray kIr = QByteArray("RIFF....WAVEfmt ").repeated(20);

// Two presets sharing a model, one included impulse response, one reference-only resource, and a
// licence text.
TavrixPackContent sample() {
    TavrixPackContent c;
    TavrixPackManifest& m = c.manifest;
    m.packId = "00112233445566778899aabbccddeeff";
    m.kind = "collection";
    m.title = "Coleção";
    m.createdAt = ToneDateTime::fromMicros(1796196605120000);
    m.version = "1.0.0";
    m.platform = TavrixPackPlatform::windows;
    const std::string model = sha256Of(kModel);
    const std::string ir = sha256Of(kIr);
    // Has the form of a SHA-256 but belongs to no bytes here, which suits a resource that the pack
    // only mentions.
    const std::string byName(64, 'e');
    // The last calibration value is set in the first preset and absent in the second, so the round
    // trip covers both forms.
    TavrixPackPresetEntry p1{"presets/p1.json", "Base", {model, ir}, {TavrixPackPlatform::windows, std::nullopt, -3.0}};
    TavrixPackPresetEntry p2{"presets/p2.json", "Solo", {model, byName}, {TavrixPackPlatform::windows, std::nullopt, std::nullopt}};
    m.presets = {p1, p2};
    // The third resource has included false and size 0, and gets no bytes in c.resources below.
    m.resources = {
        TavrixPackResource{model, TavrixPackResourceType::nam, "Modelo", true, kModel.size(), {TavrixPackLicense::own, "", "", ""}},
        TavrixPackResource{ir, TavrixPackResourceType::ir, "Caixa", true, kIr.size(), {TavrixPackLicense::cc0, "", "", ""}},
        TavrixPackResource{byName, TavrixPackResourceType::nam, "Comprado", false, 0, {TavrixPackLicense::personalUse, "", "", ""}},
    };
    // The keys must equal the file names in p1 and p2, since the decoder looks presets up by them.
    c.presets["presets/p1.json"] = Json{{"id", "1"}, {"name", "Base"}, {"values", Json{{"gain", 0.5}}}, {"cabinetIrId", nullptr}};
    c.presets["presets/p2.json"] = Json{{"id", "2"}, {"name", "Solo"}, {"values", Json{{"gain", 0.9}}}, {"cabinetIrId", "lib:" + ir}};
    c.resources[model] = kModel;
    c.resources[ir] = kIr;
    c.licenseText = "Modelo: feito por mim.\nCaixa: CC0.";
    return c;
}

// Encodes the pack and opens only the container, without the checks on its content, which leaves
// raw entries to alter.
std::vector<TavrixZipEntry> entriesOf(const TavrixPackContent& c) { return tavrixZipDecode(tavrixPackEncode(c)); }

// The pointer goes into the vector, so it is invalid after a push_back or erase. Callers use it
// without a null check and must name an entry that exists.
TavrixZipEntry* find(std::vector<TavrixZipEntry>& entries, const std::string& name) {
    for (auto& e : entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// Writes the manifest compactly, while the encoder indents it. The decoder has to take both.
QByteArray manifestBytes(const Json& manifest) { return QByteArray::fromStdString(manifest.dump()); }

// Reduces a decode to one string, so refusals and successes fit in one table. An exception of
// another type is not caught and fails the test.
std::string outcome(const QByteArray& pack) {
    try {
        tavrixPackDecode(pack);
        return "ok";
    } catch (const TavrixPackException& e) {
        return e.message();
    } catch (const TavrixPackTypeError&) {
        return "type error";
    }
}

TEST(TavrixPackCodec, RoundTripOfACollection) {
    const TavrixPackContent c = sample();
    const QByteArray pack = tavrixPackEncode(c);
    const auto entries = tavrixZipDecode(pack);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // The order is fixed: manifest, presets, resources, licence. The extension follows the
    // resource type, .nam or .wav, and the resource that is not included has no entry.
    EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "presets/p1.json", "presets/p2.json",
                                               "resources/" + sha256Of(kModel) + ".nam",
                                               "resources/" + sha256Of(kIr) + ".wav", "LICENSE.txt"}));
    // The manifest indented one space per level, the presets compact.
    EXPECT_TRUE(entries[0].bytes.startsWith("{\n \"format\": \"tavrix-pack\",\n \"formatVersion\": 1,"));
    EXPECT_EQ(entries[1].bytes.toStdString(), c.presets.at("presets/p1.json").dump());

    const TavrixPackContent back = tavrixPackDecode(pack);
    // Compared as JSON, which also covers the order and presence of the keys written.
    EXPECT_EQ(back.manifest.toJson(), c.manifest.toJson());
    EXPECT_EQ(back.presets, c.presets);
    EXPECT_EQ(back.resources, c.resources);
    EXPECT_EQ(back.licenseText, c.licenseText);

    // Without a licence text there is no LICENSE.txt, and it reads back empty.
    TavrixPackContent bare = sample();
    bare.licenseText.clear();
    // One manifest, two presets and two included resources.
    EXPECT_EQ(entriesOf(bare).size(), 5u);
    EXPECT_EQ(tavrixPackDecode(tavrixPackEncode(bare)).licenseText, "");
}

// alter changes the entries of a fresh valid pack, and expected is the string that outcome() must
// then return.
struct CodecCase {
    const char* what;
    std::function<void(std::vector<TavrixZipEntry>&)> alter;
    std::string expected;
};

TEST(TavrixPackCodec, EveryRefusal) {
    const TavrixPackContent c = sample();
    const std::string model = sha256Of(kModel);
    const std::string ir = sha256Of(kIr);
    // Parses the manifest, applies the patch and writes it back, so a row changes one field and
    // leaves the rest valid.
    auto withManifest = [](std::vector<TavrixZipEntry>& e, const std::function<void(Json&)>& patch) {
        Json m = Json::parse(find(e, "manifest.json")->bytes.toStdString());
        patch(m);
        find(e, "manifest.json")->bytes = manifestBytes(m);
    };
    // The inner lambda keeps its own copy of the name, as the parameter is gone when the row runs.
    // A std::string also carries a name with a NUL inside.
    auto add = [](std::string name) {
        return [name](std::vector<TavrixZipEntry>& e) { e.push_back({name, "x"}); };
    };
    // The name shown is not always the raw one. It is cut to 40 characters ("resources/" and 30 of
    // the 64 capitals), control characters are dropped, and "?" stands in when nothing is left.
    auto notAccepted = [](const std::string& shown) {
        return "O pacote tem um arquivo que a TAVRIX não aceita (\"" + shown + "\"). Por segurança, nada foi importado.";
    };
    // Extra entries are treated by kind: an unreferenced preset file is ignored, while an
    // undeclared file under resources refuses the pack, even when its bytes match its hash and
    // only the extension differs. A resource declared with included false must not have a file
    // either. The row over 2 MiB has 2,097,152 letters plus the 8 characters around them.
    const std::vector<CodecCase> cases = {
        {"untouched", [](auto&) {}, "ok"},
        {"a top-level notes.txt", add("notes.txt"), notAccepted("notes.txt")},
        {"presets/P1.json", add("presets/P1.json"), notAccepted("presets/P1.json")},
        {"../x.nam", add("../x.nam"), notAccepted("../x.nam")},
        {"/etc/passwd", add("/etc/passwd"), notAccepted("/etc/passwd")},
        {"presets\\p1.json", add("presets\\p1.json"), notAccepted("presets\\p1.json")},
        {"a resource in capitals", add("resources/" + std::string(64, 'A') + ".NAM"),
         notAccepted("resources/" + std::string(30, 'A'))},
        {"a name with a NUL byte", add(std::string("presets/p3.json\0", 16)), notAccepted("presets/p3.json")},
        {"a name of control characters", add("\x01\x02"), notAccepted("?")},
        {"no manifest", [](auto& e) { e.erase(e.begin()); }, "Este arquivo não é um pacote de som da TAVRIX (sem manifesto)."},
        {"manifest not JSON", [](auto& e) { find(e, "manifest.json")->bytes = "{\"format\": "; },
         "\"manifest.json\" está danificado."},
        {"manifest not UTF-8", [](auto& e) { find(e, "manifest.json")->bytes = "{\"format\": \"\xC0\xAF\"}"; },
         "\"manifest.json\" está danificado."},
        {"manifest over 2 MiB",
         [](auto& e) { find(e, "manifest.json")->bytes = "{\"x\":\"" + QByteArray(2097152, 'a') + "\"}"; },
         "\"manifest.json\" é grande demais."},
        {"manifest nested 65 levels",
         [](auto& e) {
             // The outer object is one level and the 64 arrays make 65. A row further down puts
             // 100 brackets inside a string and must pass, so only structural brackets count.
             find(e, "manifest.json")->bytes =
                 "{\"format\":\"tavrix-pack\",\"x\":" + QByteArray(64, '[') + QByteArray(64, ']') + "}";
         },
         "\"manifest.json\" está danificado."},
        {"brackets inside a string do not count",
         [&withManifest](auto& e) { withManifest(e, [](Json& m) { m["note"] = std::string(100, '['); }); }, "ok"},
        {"format zip", [&withManifest](auto& e) { withManifest(e, [](Json& m) { m["format"] = "zip"; }); },
         "Este arquivo não é um pacote de som da TAVRIX."},
        {"a newer format",
         [&withManifest](auto& e) { withManifest(e, [](Json& m) { m["requires"]["minFormatVersion"] = 2; }); },
         "Este pacote foi feito numa TAVRIX mais nova. Atualize a TAVRIX Rigwerk para abrir."},
        {"a type error passes through",
         [&withManifest](auto& e) { withManifest(e, [](Json& m) { m["formatVersion"] = "1"; }); }, "type error"},
        {"no presets", [&withManifest](auto& e) { withManifest(e, [](Json& m) { m["presets"] = Json::array(); }); },
         "O pacote não tem nenhum preset."},
        {"a preset file missing",
         [](auto& e) { e.erase(std::find_if(e.begin(), e.end(), [](auto& x) { return x.name == "presets/p2.json"; })); },
         "O preset \"Solo\" está faltando dentro do pacote."},
        {"a preset without a values map", [](auto& e) { find(e, "presets/p1.json")->bytes = "{\"values\":[1]}"; },
         "O preset \"Base\" está danificado."},
        {"a preset that is not a map", [](auto& e) { find(e, "presets/p1.json")->bytes = "[]"; },
         "O preset \"Base\" está danificado."},
        {"a preset that is not JSON", [](auto& e) { find(e, "presets/p2.json")->bytes = "{"; },
         "\"presets/p2.json\" está danificado."},
        {"a preset nested past the limit",
         [](auto& e) {
             // A parser that calls itself for each bracket would go 100,000 calls deep here. The
             // expected result is the ordinary message for a damaged file, not a stack overflow.
             find(e, "presets/p1.json")->bytes = "{\"values\":{}, \"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
         },
         "\"presets/p1.json\" está danificado."},
        {"an unreferenced preset file is ignored", add("presets/p9.json"), "ok"},
        {"an included file missing",
         [ir](auto& e) {
             // Erasing needs a real match, because erase(end()) is undefined. The name must
             // therefore be spelled just as the encoder writes it.
             e.erase(std::find_if(e.begin(), e.end(), [ir](auto& x) { return x.name == "resources/" + ir + ".wav"; }));
         },
         "O arquivo \"Caixa\" está faltando dentro do pacote."},
        {"an included file altered",
         [model](auto& e) { find(e, "resources/" + model + ".nam")->bytes[3] = 'X'; },
         "O arquivo \"Modelo\" está corrompido ou foi alterado."},
        {"a file declared with included false",
         [](auto& e) { e.push_back({"resources/" + std::string(64, 'e') + ".wav", "x"}); },
         "O pacote tem um arquivo de som não declarado. Por segurança, nada foi importado."},
        {"the model under the other extension",
         [model](auto& e) { e.push_back({"resources/" + model + ".wav", kModel}); },
         "O pacote tem um arquivo de som não declarado. Por segurança, nada foi importado."},
    };
    for (const CodecCase& k : cases) {
        // Encoded anew for each row, so one row's damage does not reach the next.
        std::vector<TavrixZipEntry> entries = entriesOf(c);
        k.alter(entries);
        EXPECT_EQ(outcome(tavrixZipEncode(entries)), k.expected) << k.what;
    }
    // A container refusal comes out with the container's message.
    EXPECT_EQ(outcome(QByteArray(10, 'x')), "Este arquivo não é um pacote TAVRIX (vazio ou cortado).");
}

TEST(TavrixPackCodec, BigMapsReadInOrder) {
    // A manifest of 2 MiB made of a hundred thousand keys, unknown ones and reference notes, with
    // repeats: read whole, in order, a repeated key in its first place with its last value.
    std::string text = R"({"format":"tavrix-pack","dup":1,"presets":[{"file":"presets/p1.json"}],"reference":{)";
    for (int i = 0; i < 50000; ++i) text += (i ? ",\"r" : "\"r") + std::to_string(i) + "\":\"v\"";
    // r7 comes twice in the reference map: it must stay at index 7 and take the value "last".
    text += R"(,"r7":"last"})";
    for (int i = 0; i < 50000; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    text += R"(,"dup":2})";
    // Above 2 MiB the decoder would refuse the manifest for its size, and the order of the keys
    // would not be tested at all.
    ASSERT_LT(text.size(), 2097152u);
    std::vector<TavrixZipEntry> entries{{"manifest.json", QByteArray::fromStdString(text)},
                                        {"presets/p1.json", "{\"values\":{\"b\":1,\"a\":2,\"b\":3}}"}};
    const TavrixPackContent c = tavrixPackDecode(tavrixZipEncode(entries));
    // The 50,000 k keys and dup. The known keys format, presets and reference do not count as
    // extras.
    ASSERT_EQ(c.manifest.extras.size(), 50001u);
    EXPECT_EQ(c.manifest.extras.begin().key(), "dup");
    EXPECT_EQ(c.manifest.extras["dup"], 2);
    // dup is repeated at the very end of the text, yet k49999 is still last, so a repeat changes
    // the value and not the place.
    EXPECT_EQ(c.manifest.extras.get_ref<const Json::object_t&>().back().first, "k49999");
    ASSERT_EQ(c.manifest.reference.size(), 50000u);
    EXPECT_EQ(c.manifest.reference[7], (std::pair<std::string, std::string>{"r7", "last"}));
    // The same rule inside a preset: b comes first, with its second value 3.
    EXPECT_EQ(c.presets.at("presets/p1.json").dump(), R"({"values":{"b":3,"a":2}})");
    const Json written = c.manifest.toJson();
    EXPECT_EQ(written["reference"].size(), 50000u);
    EXPECT_EQ(written.size(), 50001u + 13u);  // the 13 keys of the format, description and tags left out
}

TEST(TavrixPackCodec, LicenceText) {
    struct Row {
        const char* what;
        QByteArray bytes;
        std::string expected;
    };
    // One byte over 2 MiB gives an empty text and not a refusal, while exactly 2 MiB is read and
    // cut to 20,000 characters. In the third row the unfinished sequence F0 9F gives two
    // replacement characters, one for each byte, and the control byte 07 vanishes. The literal is
    // split after \xE9 because a hex escape would swallow the d that follows. Trimming removes
    // outer white space only; the inner newline and tab stay.
    const std::vector<Row> rows = {
        {"2 MiB + 1 reads empty", QByteArray(2097153, 'a'), ""},
        {"2 MiB reads, cut to 20,000", QByteArray(2097152, 'a'), std::string(20000, 'a')},
        {"invalid UTF-8 is replaced", "Cr\xE9" "dito\x07 \xF0\x9F", "Cr\xEF\xBF\xBD" "dito \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"trimmed", "  linhas\n\tcom tab  \n", "linhas\n\tcom tab"},
    };
    for (const Row& r : rows) {
        std::vector<TavrixZipEntry> entries = entriesOf(sample());
        // The entry exists because sample() has a licence text; without one the encoder writes no
        // LICENSE.txt and find returns null.
        find(entries, "LICENSE.txt")->bytes = r.bytes;
        EXPECT_EQ(tavrixPackDecode(tavrixZipEncode(entries)).licenseText, r.expected) << r.what;
    }
}

TEST(TavrixPackFile, ReadsAndBoundsTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("som.tavrix"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray pack = tavrixPackEncode(sample());
    f.write(pack);
    // Closing flushes the buffered bytes, which the read by path on the next line depends on.
    f.close();
    EXPECT_EQ(tavrixReadPackFile(path), pack);

    // 200 MiB is read (and then refused by the reader, not the file); one byte more is not read.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 200 * 1024 * 1024 bytes. The open before it emptied the file, so the contents are now zeros
    // and the size is all that is tested.
    ASSERT_TRUE(f.resize(209715200));
    f.close();
    EXPECT_EQ(tavrixReadPackFile(path).size(), 209715200);
    // ReadWrite keeps the contents, so the file grows from the exact limit by a single byte.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(209715201));
    f.close();
    try {
        tavrixReadPackFile(path);
        ADD_FAILURE() << "read";
    } catch (const TavrixPackException& e) {
        EXPECT_EQ(e.message(), "Arquivo grande demais para um pacote TAVRIX.");
    }
    // A path that cannot be read as a file, missing or a folder, gives TavrixPackFileError, a
    // different type from the refusal for size above.
    EXPECT_THROW(tavrixReadPackFile(dir.filePath(QStringLiteral("nada.tavrix"))), TavrixPackFileError);
    EXPECT_THROW(tavrixReadPackFile(dir.path()), TavrixPackFileError);
}

}  // namespace
}  // namespace tavrix
