/*
 * Turns user presets into the bytes of one pack. It walks the presets in order, gathers the
 * library files they refer to, writes one JSON entry per preset, then completes the manifest and
 * encodes the whole. A file's bytes travel only if the library has it and its license allows that;
 * otherwise the manifest just names it, and the result reports it as reference only. Any failure
 * throws, so the caller never gets a partial pack.
 */
#include "features/tone_pack/application/tavrix_pack_export.h"

#include "core/hash/tavrix_sha256.h"
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/domain/tavrix_pack_rules.h"
#include "features/tone_pack/domain/tavrix_zip.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstddef>
#include <set>
#include <stdexcept>

namespace tavrix {

namespace {

// Gives the hash behind a library id, the part after the four characters of "lib:". An absent id,
// another prefix or a remainder that is not a SHA-256 gives nothing, so built-in choices are not
// treated as files.
std::optional<std::string> exportShaOf(const std::optional<QString>& id) {
    if (!id || !id->startsWith(QStringLiteral("lib:"))) return std::nullopt;
    const std::string sha = id->mid(4).toStdString();
    return TavrixPackRules::isSha256(sha) ? std::optional<std::string>(sha) : std::nullopt;
}

std::string exportQuoted(const std::string& name) { return "\"" + name + "\""; }

[[noreturn]] void exportTooLarge(const std::string& name) {
    throw TavrixPackException("O arquivo " + exportQuoted(name) + " é grande demais para um pacote TAVRIX.");
}

QByteArray exportReadStored(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(path.toStdString() + ": " + file.errorString().toStdString());
    }
    QByteArray bytes = file.readAll();
    // readAll() returns whatever it got and has no other way to report a failure, so the error
    // state is checked afterwards. Otherwise a read cut short would pass for the whole file.
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error(path.toStdString() + ": " + file.errorString().toStdString());
    }
    return bytes;
}

}  // namespace

// Up to three hashes, in the order the fields are listed. A cabinet named both in the values and
// on the preset itself appears once.
std::vector<std::string> tavrixPresetResourceShas(const TavrixUserPreset& preset) {
    std::vector<std::string> out;
    for (const auto& id : {preset.values.namUserId, preset.values.cabinetIrId, preset.cabinetIrId}) {
        const auto sha = exportShaOf(id);
        if (sha && std::find(out.begin(), out.end(), *sha) == out.end()) out.push_back(*sha);
    }
    return out;
}

TavrixPackExportResult tavrixExportPack(const std::string& creatorName, const TavrixFactoryLevelLookup& lookup,
                                        TavrixPackLibraryPort& library, const std::string& packId,
                                        const std::vector<TavrixUserPreset>& presets,
                                        const std::map<std::string, TavrixPackRights>& rights, const std::string& title) {
    if (presets.empty()) throw TavrixPackException("Escolha pelo menos um preset.");
    TavrixPackContent content;
    TavrixPackManifest& manifest = content.manifest;
    std::set<std::string> brought;
    std::int64_t includedTotal = 0;
    for (size_t n = 0; n < presets.size(); ++n) {
        const TavrixUserPreset& preset = presets[n];
        const std::vector<std::string> shas = tavrixPresetResourceShas(preset);
        for (const std::string& sha : shas) {
            // A file shared by several presets is handled at its first use only. Two presets with
            // the same cabinet give one resource, yet both list its hash in their own entries
            // further down.
            if (!brought.insert(sha).second) continue;
            const auto chosen = rights.find(sha);
            TavrixPackResource resource;
            resource.sha256 = sha;
            resource.rights = chosen != rights.end() ? chosen->second : TavrixPackRights{};
            const auto file = library.find(sha);
            if (!file) {
                // The library cannot tell the type of a file it lacks, so it follows from the
                // field that named it: the hash in `namUserId` means nam, otherwise ir.
                resource.type = exportShaOf(preset.values.namUserId) == sha ? TavrixPackResourceType::nam
                                                                             : TavrixPackResourceType::ir;
                resource.displayName = "ARQUIVO NÃO ENCONTRADO";
            } else {
                resource.type = file->type;
                resource.displayName = file->displayName;
                resource.included = tavrixPackLicenseTravels(resource.rights.license);
            }
            if (resource.included) {
                // A pack the reader would refuse is refused here, before anything is read.
                const qint64 size = QFileInfo(file->path).size();
                // Both limits are inclusive: a file of exactly the maximum size passes.
                // `includedTotal` runs across all presets, not just this one.
                if (size > tavrix_zip_detail::kMaxEntryBytes ||
                    includedTotal + size > tavrix_zip_detail::kMaxTotalBytes) {
                    exportTooLarge(resource.displayName);
                }
                QByteArray bytes = exportReadStored(file->path);
                const std::string actual = TavrixSha256::hexOf(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                // The hash is the key under which the bytes are stored and looked up, so content
                // that no longer matches it must not go into the pack.
                if (actual != sha) {
                    throw TavrixPackException("O arquivo " + exportQuoted(resource.displayName) +
                                              " da Biblioteca foi alterado. Confira a Biblioteca.");
                }
                // Checked again on the bytes really read, since the file may have changed size
                // after the first look.
                if (bytes.size() > tavrix_zip_detail::kMaxEntryBytes ||
                    includedTotal + bytes.size() > tavrix_zip_detail::kMaxTotalBytes) {
                    exportTooLarge(resource.displayName);
                }
                // The sizes are taken before the move below empties `bytes`.
                includedTotal += bytes.size();
                resource.bytes = bytes.size();
                content.resources[sha] = std::move(bytes);
            }
            manifest.resources.push_back(std::move(resource));
        }
        // Named by position, so the first preset is presets/p1.json and two presets with the same
        // name do not collide.
        const std::string file = "presets/p" + std::to_string(n + 1) + ".json";
        TavrixPackJson map = TavrixPackJson::object();
        map["id"] = preset.id.toStdString();
        map["name"] = preset.name.toStdString();
        map["values"] = preset.values.toJson();
        // Written as an explicit null when the preset has no cabinet of its own, so the key is
        // present either way.
        map["cabinetIrId"] = preset.cabinetIrId ? TavrixPackJson(preset.cabinetIrId->toStdString()) : TavrixPackJson(nullptr);
        content.presets[file] = std::move(map);

        TavrixPackPresetEntry entry;
        entry.file = file;
        entry.name = TavrixPackRules::cleanName(preset.name.toStdString());
        entry.resources = shas;
        entry.calibration.platform = kTavrixPackThisPlatform;
        entry.calibration.basePresetId = preset.values.id().toStdString();
        // `lookup` may be an empty function, which would throw if called; the base level is then
        // left unset.
        if (lookup) entry.calibration.baseFactoryLevelDb = lookup(preset.values.id());
        manifest.presets.push_back(std::move(entry));
    }
    manifest.formatVersion = 1;
    manifest.packId = packId;
    manifest.kind = presets.size() > 1 ? "collection" : "preset";
    manifest.title = TavrixPackRules::cleanName(title);
    manifest.displayName = TavrixPackRules::cleanName(creatorName, "");
    manifest.createdAt = ToneDateTime::now();
    manifest.version = "2.4.0";
    manifest.platform = kTavrixPackThisPlatform;

    std::string credits;
    // Credits cover only the files whose bytes are in the pack. With none to give, the license
    // text is not set.
    for (const auto& resource : manifest.resources) {
        if (resource.included && !resource.rights.credit.empty()) {
            credits += resource.displayName + ": " + resource.rights.credit + "\n";
        }
    }
    if (!credits.empty()) content.licenseText = "Créditos dos arquivos deste pacote:\n" + credits;

    TavrixPackExportResult result;
    result.bytes = tavrixPackEncode(content);
    // The archive's size is known only after encoding, so this limit cannot be tested in the loop
    // above.
    if (result.bytes.size() > tavrix_zip_detail::kMaxArchiveBytes) {
        // Only the files' bytes can make a pack this large: name the last one that went in.
        std::string last = "?";
        for (const auto& resource : manifest.resources) {
            if (resource.included) last = resource.displayName;
        }
        exportTooLarge(last);
    }
    for (const auto& resource : manifest.resources) {
        if (!resource.included) result.referenceOnly.push_back(resource);
    }
    return result;
}

}  // namespace tavrix
