// tavrix_fuzz_seeds <folder>: writes the seed corpora of the fuzz targets, each into
// <folder>/<target name>: the pack targets here, the others in seed_generator_more.cpp.
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/domain/tavrix_zip.h"
#include "logic/tone_pack/zip_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tavrix;
namespace zf = tavrix::zip_fixture;
using Json = TavrixPackJson;

// Builds packs in memory and writes them as starting inputs for the two pack fuzz targets. Valid
// content goes through the real encoder for the decode target, while the manifest target gets only
// the JSON, since its fuzzer wraps the bytes in a pack itself. Broken archives and unusual
// manifests follow, and the last step calls tavrixWriteReaderSeeds for the other targets. Each
// write result is gathered in one flag, so a failed write does not stop later ones but still makes
// the exit code 1.
std::string sha256Of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// Overwrites an existing file of that name, and returns false for a short write as well as for a
// file that cannot be opened.
bool write(const QString& folder, const QString& name, const QByteArray& bytes) {
    QFile f(folder + QLatin1Char('/') + name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

TavrixPackContent onePreset() {
    TavrixPackContent c;
    c.manifest.packId = "0123456789abcdef0123456789abcdef";
    c.manifest.kind = "preset";
    c.manifest.title = "Um";
    c.manifest.platform = TavrixPackPlatform::windows;
    c.manifest.presets = {{"presets/p1.json", "Um", {}, {TavrixPackPlatform::windows, std::string("factory_1"), -3.5}}};
    c.presets["presets/p1.json"] = Json{{"id", "1"}, {"name", "Um"}, {"values", Json{{"gain", 0.5}}}, {"cabinetIrId", nullptr}};
    return c;
}

// Extends onePreset, so presets[0] exists before resources are attached to it. The two flags add a
// resource without its bytes and a licence text, which gives main three collections of growing
// content.
TavrixPackContent collection(bool withReferenceOnly, bool withLicence) {
    TavrixPackContent c = onePreset();
    c.manifest.kind = "collection";
    c.manifest.tags = {"rock", "blues"};
    c.manifest.reference = {{"banda", "Exemplo"}};
    const QByteArray model = QByteArray("{\"version\":\"0.5.4\",\"architecture\":\"LSTM\"}").repeated(8);
    // The explicit length keeps the zero bytes: read as a C string, the header would end after
    // five bytes instead of 16.
    const QByteArray ir = QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16).repeated(8);
    // The digest is the key that ties a resource together: the manifest entry, the c.resources map
    // and the presets' lists all use the same string, so changed bytes need a new digest in all
    // three.
    const std::string m = sha256Of(model);
    const std::string i = sha256Of(ir);
    c.manifest.resources = {{m, TavrixPackResourceType::nam, "Modelo", true, model.size(), {TavrixPackLicense::own, "Ana", "", ""}},
                            {i, TavrixPackResourceType::ir, "Caixa", true, ir.size(), {TavrixPackLicense::ccBy, "", "Crédito", ""}}};
    c.resources[m] = model;
    c.resources[i] = ir;
    c.manifest.presets[0].resources = {m, i};
    c.manifest.presets.push_back({"presets/p2.json", "Dois", {m}, {TavrixPackPlatform::android, std::nullopt, std::nullopt}});
    c.presets["presets/p2.json"] = Json{{"values", Json::object()}};
    if (withReferenceOnly) {
        // Has the length of a SHA-256 in hex, 64 characters, but no bytes are put in c.resources
        // for it. The preset at index 1 can refer to it because p2 was added above.
        const std::string other(64, 'c');
        c.manifest.resources.push_back({other, TavrixPackResourceType::nam, "Comprado", false, 0, {TavrixPackLicense::personalUse, "", "", ""}});
        c.manifest.presets[1].resources.push_back(other);
    }
    if (withLicence) c.licenseText = "Modelo: Ana.\nCaixa: CC-BY-4.0.";
    return c;
}

}  // namespace

bool tavrixWriteReaderSeeds(const QString& root);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrix_fuzz_seeds <folder>\n");
        return 64;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString decode = root + QStringLiteral("/tavrix_fuzz_pack_decode");
    const QString manifest = root + QStringLiteral("/tavrix_fuzz_pack_manifest");
    if (!QDir().mkpath(decode) || !QDir().mkpath(manifest)) return 1;

    const std::vector<TavrixPackContent> valid = {onePreset(), collection(false, false), collection(true, false),
                                                  collection(true, true)};
    bool ok = true;
    int n = 0;
    for (const TavrixPackContent& c : valid) {
        ++n;
        // The &= operator does not short-circuit, so the write runs even when ok is already false.
        ok &= write(decode, QStringLiteral("valid_%1.tavrix").arg(n), tavrixPackEncode(c));
        // The manifest fuzzer's pack carries presets/p1.json and nothing else, so only valid_1 has
        // every file it names; the collections also name p2 and resources.
        ok &= write(manifest, QStringLiteral("valid_%1.json").arg(n),
                    QByteArray::fromStdString(c.manifest.toJson().dump(1)));
    }

    // Hostile containers, one of each kind the reader refuses.
    std::vector<QByteArray> hostile;
    {
        // The text has 11 characters while the entry states 10, so the output runs one byte past
        // the stated size.
        zf::Entry e = zf::deflated("presets/p1.json", "0123456789A");
        e.uncompressedSize = 10;
        hostile.push_back(zf::build({{e}}));
    }
    {
        // The entry's data is replaced by a single zero byte, far short of the 201 bytes stated.
        zf::Entry e = zf::deflated("r", {});
        e.data = QByteArray(1, '\0');
        e.uncompressedSize = 201;
        hostile.push_back(zf::build({{e}}));
    }
    {
        // The three bytes after the letter are the UTF-8 pattern for the surrogate U+D800, which
        // valid UTF-8 does not allow.
        zf::Entry e = zf::stored("a\xED\xA0\x80", "x");
        hostile.push_back(zf::build({{e}}));
    }
    {
        // The local header's name differs from the central directory's in the case of its last
        // letter.
        zf::Entry e = zf::stored("manifest.json", "{}");
        e.localName = "manifest.jsoN";
        hostile.push_back(zf::build({{e}}));
    }
    {
        zf::Archive a;
        a.entries = {zf::stored("manifest.json", "{}"), zf::stored("manifest.json", "{}")};
        hostile.push_back(zf::build(a));
    }
    {
        // The length 16 counts the 15 visible characters plus the zero byte, so the zero becomes
        // part of the entry name. The folder entry and the non-ASCII comment go into the same
        // archive.
        zf::Archive a;
        a.entries = {zf::stored("presets/", {}), zf::stored(std::string("presets/p1.json\0", 16), "{}")};
        a.comment = "comentário";
        hostile.push_back(zf::build(a));
    }
    {
        zf::Archive a;
        a.entries = {zf::stored("a", "x")};
        // The sum 0xFFFFFFF0 + 0x20 is 0x100000010, which wraps to 0x10 in 32 bits, so a range
        // check done in 32 bits would see a small, plausible end.
        a.centralOffset = 0xFFFFFFF0u;
        a.centralSize = 0x20;
        hostile.push_back(zf::build(a));
    }
    for (std::size_t i = 0; i < hostile.size(); ++i)
        ok &= write(decode, QStringLiteral("hostile_%1.zip").arg(i + 1), hostile[i]);

    // These parse as JSON but stretch the fields: a version number of 1e300, texts where numbers
    // belong, a resource whose file the pack lacks, and a repeated preset with mixed tag types and
    // deep nesting.
    const std::vector<QByteArray> manifests = {
        R"({"format":"tavrix-pack","requires":{"minFormatVersion":1e300},"presets":[{"file":"presets/p1.json"}]})",
        R"({"format":"tavrix-pack","formatVersion":"1","presets":[{"file":"presets/p1.json"}]})",
        R"({"format":"tavrix-pack","presets":[{"file":"presets/p1.json","calibration":{"baseFactoryLevelDb":"3"}}],"resources":[{"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","type":"nam","included":true,"bytes":3}]})",
        R"({"format":"tavrix-pack","tags":["",3,"x"],"reference":{"a":"b","a\u0001":"c"},"presets":[{"file":"presets/p1.json"},{"file":"presets/p1.json"}],"x":[[[[{}]]]]})",
    };
    for (std::size_t i = 0; i < manifests.size(); ++i)
        ok &= write(manifest, QStringLiteral("edge_%1.json").arg(i + 1), manifests[i]);
    ok &= tavrixWriteReaderSeeds(root);
    return ok ? 0 : 1;
}
