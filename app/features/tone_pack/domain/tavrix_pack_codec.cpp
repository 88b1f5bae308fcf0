/*
 * Turns a pack's content into zip bytes and back. Encoding writes the manifest, the presets, the
 * included resources and then the credits. Decoding unzips, refuses entry names outside the four
 * accepted kinds, reads the manifest, and then uses it to check that the presets and included
 * resources are there and intact. Both public decoders run the same template, and the content is
 * returned only after the last check, so a refusal leaves no partial result.
 */
#include "features/tone_pack/domain/tavrix_pack_codec.h"

#include "core/hash/tavrix_sha256.h"
#include "core/json/tavrix_json_parse.h"
#include "features/tone_pack/domain/tavrix_pack_rules.h"
#include "features/tone_pack/domain/tavrix_strict_utf8.h"
#include "features/tone_pack/domain/tavrix_zip.h"

#include <QString>

#include <set>
#include <string_view>
#include <vector>

namespace tavrix {

namespace {

using namespace tavrix_pack_detail;
using Json = TavrixPackJson;

constexpr const char* kManifestName = "manifest.json";
constexpr const char* kLicenseName = "LICENSE.txt";

[[noreturn]] void refuse(const std::string& message) { throw TavrixPackException(message); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A JSON entry of the pack: bounded in size and nesting, strict UTF-8, well-formed.
Json readJson(const std::string& name, const QByteArray& bytes) {
    // The size is checked before the UTF-8 scan and the parse, so an oversized entry costs
    // neither.
    if (bytes.size() > kMaxJsonEntryBytes) refuse(quoted(name) + " é grande demais.");
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    const std::string damaged = quoted(name) + " está danificado.";
    if (!tavrixIsStrictUtf8(text)) refuse(damaged);
    std::optional<Json> value = tavrixParseJsonFile(text, kMaxJsonDepth);
    if (!value) refuse(damaged);
    return std::move(*value);
}

std::string sha256Hex(const QByteArray& bytes) {
    return TavrixSha256::hexOf(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QByteArray utf8Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// Malformed UTF-8 in a value is written as U+FFFD, where the default handler would throw. An
// indent of -1 gives one compact line, and non-ASCII text stays unescaped.
QByteArray packJsonBytes(const Json& value, int indent) {
    return utf8Bytes(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

QByteArray tavrixPackEncode(const TavrixPackContent& content) {
    std::vector<TavrixZipEntry> entries;
    entries.push_back({kManifestName, packJsonBytes(content.manifest.toJson(), 1)});
    for (const TavrixPackPresetEntry& preset : content.manifest.presets) {
        const auto it = content.presets.find(preset.file);
        // A preset with no map in `content.presets` is written as JSON null, which decodePack
        // refuses as damaged.
        entries.push_back({preset.file, packJsonBytes(it != content.presets.end() ? it->second : Json(nullptr), -1)});
    }
    for (const TavrixPackResource& resource : content.manifest.resources) {
        if (!resource.included) continue;
        const auto it = content.resources.find(resource.sha256);
        // A missing resource is a caller's mistake, not a bad pack, hence logic_error rather than
        // TavrixPackException.
        if (it == content.resources.end())
            throw std::logic_error("tavrixPackEncode: the bytes of an included resource are missing");
        entries.push_back({*resource.file(), it->second});
    }
    if (!content.licenseText.empty()) entries.push_back({kLicenseName, utf8Bytes(content.licenseText)});
    return tavrixZipEncode(entries);
}

namespace {

// Archive is a view (entries copied) or the owning array (stored entries shared).
template <class Archive>
TavrixPackContent decodePack(const Archive& bytes) {
    std::vector<TavrixZipEntry> entries;
    try {
        entries = tavrixZipDecode(bytes);
    } catch (const TavrixZipException& e) {
        refuse(e.message());
    }

    // Entries are indexed by name for the lookups below; emplace keeps the first when a name
    // repeats.
    std::map<std::string, QByteArray> byName;
    for (TavrixZipEntry& entry : entries) {
        const std::string& name = entry.name;
        // `name` refers into `entry`, so these checks must come before entry.name is moved away.
        if (name != kManifestName && name != kLicenseName && !TavrixPackRules::isPresetFile(name) &&
            !TavrixPackRules::isResourceFile(name)) {
            refuse("O pacote tem um arquivo que a TAVRIX não aceita (" + quoted(TavrixPackRules::cleanName(name, "?")) +
                   "). Por segurança, nada foi importado.");
        }
        byName.emplace(std::move(entry.name), std::move(entry.bytes));
    }
    entries.clear();

    const auto manifestEntry = byName.find(kManifestName);
    if (manifestEntry == byName.end()) refuse("Este arquivo não é um pacote de som da TAVRIX (sem manifesto).");
    TavrixPackContent content;
    try {
        // Refusals from readJson pass through as they are; the catch turns only the manifest's
        // format error into one.
        content.manifest = TavrixPackManifest::fromJson(readJson(kManifestName, manifestEntry->second));
    } catch (const TavrixPackFormatError& e) {
        refuse(e.message());
    }
    // fromJson drops unusable preset entries, so a list holding nothing but bad ones ends here
    // too.
    if (content.manifest.presets.empty()) refuse("O pacote não tem nenhum preset.");

    for (const TavrixPackPresetEntry& preset : content.manifest.presets) {
        const auto it = byName.find(preset.file);
        if (it == byName.end()) refuse("O preset " + quoted(preset.name) + " está faltando dentro do pacote.");
        Json map = readJson(preset.file, it->second);
        // A JSON value that is not an object has no "values" to find, so is_object() is tested
        // first in both places, before the iterator is dereferenced.
        const auto values = map.is_object() ? map.find("values") : map.end();
        if (!map.is_object() || values == map.end() || !values->is_object())
            refuse("O preset " + quoted(preset.name) + " está danificado.");
        content.presets[preset.file] = std::move(map);
    }

    // Holds the names of included resources only. A sound file whose resource says it is not
    // included therefore counts as undeclared and refuses the pack.
    std::set<std::string> declared;
    for (const TavrixPackResource& resource : content.manifest.resources) {
        if (!resource.included) continue;
        const std::string name = *resource.file();
        declared.insert(name);
        const auto it = byName.find(name);
        if (it == byName.end()) refuse("O arquivo " + quoted(resource.displayName) + " está faltando dentro do pacote.");
        // The bytes are hashed again and compared with the manifest, since the entry's name alone
        // proves nothing about its content.
        if (sha256Hex(it->second) != resource.sha256)
            refuse("O arquivo " + quoted(resource.displayName) + " está corrompido ou foi alterado.");
        // This empties the entry but leaves its name in byName for the loop below. The manifest
        // lists each SHA-256 once, so no later resource needs the moved bytes.
        content.resources[resource.sha256] = std::move(it->second);
    }
    for (const auto& [name, entryBytes] : byName) {
        if (TavrixPackRules::isResourceFile(name) && declared.count(name) == 0)
            refuse("O pacote tem um arquivo de som não declarado. Por segurança, nada foi importado.");
    }

    // Credits over the size limit are left out and the pack is still accepted, unlike an oversized
    // JSON entry.
    if (const auto license = byName.find(kLicenseName);
        license != byName.end() && license->second.size() <= kMaxJsonEntryBytes) {
        // Malformed sequences become U+FFFD: the credits are shown, never parsed.
        const QString text = QString::fromUtf8(license->second);
        content.licenseText = TavrixPackRules::cleanText(text.toUtf8().toStdString(), kMaxLicenseUnits);
    }
    return content;
}

}  // namespace

TavrixPackContent tavrixPackDecode(QByteArrayView bytes) { return decodePack(bytes); }

TavrixPackContent tavrixPackDecode(const QByteArray& bytes) { return decodePack(bytes); }

}  // namespace tavrix
