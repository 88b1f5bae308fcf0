#include "features/tone_pack/application/tavrix_pack_import.h"

#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/tone_pack/application/tavrix_pack_export.h"
#include "features/tone_pack/domain/tavrix_pack_rules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace tavrix {

namespace {

const QString kImportDefaultCabinet = QStringLiteral("default_cabinet");

std::optional<std::string> importShaOf(const std::optional<QString>& id) {
    if (!id || !id->startsWith(QStringLiteral("lib:"))) return std::nullopt;
    const std::string sha = id->mid(4).toStdString();
    return TavrixPackRules::isSha256(sha) ? std::optional<std::string>(sha) : std::nullopt;
}

void importClamp(double& value, double low, double high, double replacement) {
    value = std::isfinite(value) ? std::clamp(value, low, high) : replacement;
}

std::string importNameOf(const TavrixPackManifest& manifest, const std::optional<std::string>& sha,
                         const char* fallback) {
    if (!sha) return fallback;
    const TavrixPackResource* resource = manifest.resource(*sha);
    return resource ? resource->displayName : fallback;
}

std::string importErrorText(const std::exception& error) { return error.what(); }

// Takes back what an unfinished apply added: its presets, then its files that no preset uses.
void importRollBack(TavrixPackLibraryPort& library, TavrixPackPresetPort& presets,
                    const TavrixPackImportRecord& record) {
    try {
        tavrixUndoImport(library, presets, record);
    } catch (const std::exception&) {
        // The original error is the one the player needs to see.
    }
}

}  // namespace

void _clampSafety(TavrixPresetValues& values) {
    importClamp(values.presetLevelMatchingDb, -40, 36, 0);
    importClamp(values.inputGainDb, -24, 24, 0);
    importClamp(values.compressorMakeupGainDb, -12, 24, 0);
    importClamp(values.ampOutputLevel, 0, 1, 0.8);
    importClamp(values.overdriveOutputLevel, 0, 1, 0.5);
    importClamp(values.delayLevelDb, -24, 12, 0);
    importClamp(values.chorusLevelDb, -24, 12, 0);
    importClamp(values.reverbLevelDb, -24, 12, 0);
}

QString tavrixUniqueImportName(const QString& name, const std::vector<QString>& existing) {
    std::set<QString> taken;
    for (const auto& other : existing) taken.insert(other.trimmed().toUpper());
    if (!taken.count(name.toUpper())) return name;
    for (int j = 1; j <= 999; ++j) {
        const QString candidate = j == 1 ? name + QStringLiteral(" (importado)")
                                         : name + QStringLiteral(" (importado ") + QString::number(j) + QLatin1Char(')');
        if (!taken.count(candidate.toUpper())) return candidate;
    }
    return name + QStringLiteral(" (") + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char(')');
}

TavrixPackImportPlan tavrixPlanImport(const TavrixPackContent& content, const std::vector<QString>& existingNames,
                                      const TavrixFactoryLevelLookup& lookup, TavrixPackLibraryPort& library,
                                      double capDb) {
    TavrixPackImportPlan plan;
    plan.content = content;
    const TavrixPackManifest& manifest = plan.content.manifest;
    std::set<std::string> available;
    for (const auto& resource : manifest.resources) {
        if (library.find(resource.sha256)) {
            plan.present.push_back(resource);
        } else if (resource.included) {
            plan.toImport.push_back(resource);
        } else {
            plan.missing.push_back(resource);
            continue;
        }
        available.insert(resource.sha256);
    }

    std::vector<QString> taken = existingNames;
    for (const auto& entry : manifest.presets) {
        std::optional<TavrixUserPreset> preset;
        const auto map = plan.content.presets.find(entry.file);
        try {
            if (map != plan.content.presets.end()) preset = TavrixUserPreset::fromJson(map->second);
        } catch (const std::exception&) {
        }
        if (!preset) throw TavrixPackException("O preset \"" + entry.name + "\" está danificado.");

        TavrixPackImportItem item{QString(), preset->values.copy(), std::nullopt, {}, {}};
        TavrixPresetValues& values = item.values;
        _clampSafety(values);

        if (values.namUserId) {
            const auto sha = importShaOf(values.namUserId);
            if (!sha || !available.count(*sha)) {
                values.namUserId.reset();
                item.warnings.push_back("Amp \"" + importNameOf(manifest, sha, "NAM") +
                                        "\" não veio no pacote: vai tocar o amp de reserva do preset.");
            }
        }
        const auto fixCab = [&](const std::optional<QString>& id) -> std::optional<QString> {
            if (!id) return std::nullopt;
            const auto sha = importShaOf(id);
            if (!sha) return tavrixCabinetIrFind(id).id;
            if (available.count(*sha)) return id;
            item.warnings.push_back("Gabinete \"" + importNameOf(manifest, sha, "IR") +
                                    "\" não veio no pacote: vai tocar o gabinete padrão.");
            return kImportDefaultCabinet;
        };
        values.cabinetIrId = fixCab(values.cabinetIrId);
        item.cabinetIrId = fixCab(preset->cabinetIrId);
        if (!item.cabinetIrId) item.cabinetIrId = values.cabinetIrId;

        item.level = tavrixImportLevel(entry.calibration, lookup, values.presetLevelMatchingDb, capDb);
        // A NaN level (a damaged factory level) plays as 0 dB, as _clampSafety does.
        values.presetLevelMatchingDb =
            std::isnan(item.level.levelDb) ? 0.0 : std::clamp(item.level.levelDb, -40.0, 36.0);

        item.name = tavrixUniqueImportName(QString::fromStdString(entry.name), taken);
        taken.push_back(item.name);
        plan.items.push_back(std::move(item));
    }
    return plan;
}

TavrixPackImportRecord tavrixApplyImport(TavrixPackLibraryPort& library, TavrixPackImportPlan& plan,
                                         TavrixPackPresetPort& presets, const QString& workDir) {
    if (!QDir().mkpath(workDir)) throw std::runtime_error(workDir.toStdString() + ": não foi possível criar a pasta");
    TavrixPackImportRecord record;
    record.packId = plan.content.manifest.packId;
    record.title = plan.content.manifest.title;
    std::map<std::string, std::string> failures;
    std::set<std::string> handled;
    for (const auto& resource : plan.toImport) {
        if (!handled.insert(resource.sha256).second) continue;
        const QString path = workDir + QLatin1Char('/') + QString::fromStdString(resource.sha256) +
                             (resource.type == TavrixPackResourceType::nam ? QStringLiteral(".nam") : QStringLiteral(".wav"));
        // A file the library held before (its stored copy lost) is restored, never counted as new:
        // an undo must not take away what the player had.
        const bool heldBefore = library.holds(resource.sha256);
        try {
            const auto bytes = plan.content.resources.find(resource.sha256);
            if (bytes == plan.content.resources.end()) throw TavrixPackException("arquivo não analisado");
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes->second) != bytes->second.size() ||
                !file.flush()) {
                throw std::runtime_error(path.toStdString() + ": " + file.errorString().toStdString());
            }
            file.close();
            const std::string id = library.importFile(path, resource.displayName);
            if (id == resource.sha256) {
                if (!heldBefore) record.newResources.push_back(id);
            } else {
                failures[resource.sha256] = "arquivo diferente do esperado";
            }
        } catch (const std::exception& error) {
            failures[resource.sha256] = importErrorText(error);
        }
        QFile::remove(path);
    }

    for (auto& item : plan.items) {
        auto& values = item.values;
        if (const auto sha = importShaOf(values.namUserId); sha && failures.count(*sha)) {
            values.namUserId.reset();
            item.warnings.push_back("O amp do pacote não passou no teste deste aparelho (" + failures[*sha] +
                                    "): vai tocar o amp de reserva.");
        }
        if (const auto sha = importShaOf(values.cabinetIrId); sha && failures.count(*sha)) {
            values.cabinetIrId = kImportDefaultCabinet;
            item.warnings.push_back("O gabinete do pacote não pôde ser usado (" + failures[*sha] +
                                    "): vai tocar o gabinete padrão.");
        }
        if (const auto sha = importShaOf(item.cabinetIrId); sha && failures.count(*sha)) {
            item.cabinetIrId = values.cabinetIrId;
        }
        try {
            record.presetIds.push_back(presets.save(item.name, values, item.cabinetIrId).toStdString());
        } catch (const std::exception&) {
            importRollBack(library, presets, record);
            throw;
        }
    }
    record.importedAt = ToneDateTime::now();
    return record;
}

void tavrixUndoImport(TavrixPackLibraryPort& library, TavrixPackPresetPort& presets,
                      const TavrixPackImportRecord& record) {
    for (const auto& id : record.presetIds) presets.remove(QString::fromStdString(id));
    std::set<std::string> used;
    for (const auto& preset : presets.loadAll()) {
        for (auto& sha : tavrixPresetResourceShas(preset)) used.insert(std::move(sha));
    }
    std::set<std::string> removed;
    for (const auto& sha : record.newResources) {
        if (used.count(sha) || !removed.insert(sha).second) continue;
        library.remove(sha);
    }
}

}  // namespace tavrix
