#include "features/tone_pack/application/tavrix_pack_import.h"

#include "core/hash/tavrix_file_hash.h"
#include "core/hash/tavrix_sha256.h"
#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/tone_pack/application/tavrix_pack_export.h"
#include "features/tone_pack/application/tavrix_pack_log.h"
#include "features/tone_pack/domain/tavrix_pack_rules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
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
void importRollBack(TavrixPackLibraryPort& library, TavrixPackPresetPort& presets, TavrixPackImportRecord record) {
    // Every file listed came in during this apply, whatever the clock says now.
    record.importedAt = ToneDateTime{std::numeric_limits<std::int64_t>::max()};
    try {
        tavrixUndoImport(library, presets, record);
    } catch (const std::exception&) {
        // The original error is the one the player needs to see.
    }
}

// The SHA-256 of a file's bytes, or nothing when it cannot be read whole.
std::optional<std::string> importFileSha(const QString& path) { return tavrixHashFile(path).hex; }

// Whether the library's item is one the intent's import put there and nobody changed since: taken
// in from a file of the import's own work folder (a "preparo_" folder, as the app makes them, so an
// intent cannot point at a folder of the player's), and still as the import wrote it down.
bool importIsOwnFile(const TavrixPackImportIntent& intent, const TavrixPackLibraryFile& file) {
    if (!intent.workDir) return false;  // an older version's intent: nothing proves what it added
    const QString work = QString::fromStdString(*intent.workDir);
    static const QRegularExpression workName(QStringLiteral("^preparo_[0-9]+$"));
    if (!workName.match(QFileInfo(work).fileName()).hasMatch()) return false;
    const QString stem = work + QLatin1Char('/') + QString::fromStdString(file.sha256);
    if (file.sourcePath != stem + QStringLiteral(".nam") && file.sourcePath != stem + QStringLiteral(".wav")) {
        return false;
    }
    return std::any_of(intent.added.begin(), intent.added.end(), [&](const TavrixPackAddedFile& added) {
        return added.sha256 == file.sha256 && added.updatedAt == file.updatedAt;
    });
}

// Removes the library file `sha` when it is still what an import brought: intact, its stored
// copy hashing to `sha`, taken in within [notBefore, notAfter]. A file the library does not hold
// counts as removed.
void importRemoveIfBrought(TavrixPackLibraryPort& library, const std::string& sha, ToneDateTime notBefore,
                           ToneDateTime notAfter) {
    const auto file = library.find(sha);
    if (!file) return;  // gone, or its stored copy changed: not the import's file any more
    if (file->addedAt.microsSinceEpoch < notBefore.microsSinceEpoch ||
        file->addedAt.microsSinceEpoch > notAfter.microsSinceEpoch) {
        return;
    }
    if (importFileSha(file->path) != sha) return;
    library.remove(sha);
}

std::set<std::string> importUsedShas(TavrixPackPresetPort& presets) {
    std::set<std::string> used;
    for (const auto& preset : presets.loadAll()) {
        for (auto& sha : tavrixPresetResourceShas(preset)) used.insert(std::move(sha));
    }
    return used;
}

// Whether the preset id `id` was issued at or after `start`: the store's ids are microseconds since
// the epoch, and an import asks for ids no earlier than its own start.
bool importIssuedSince(const QString& id, ToneDateTime start) {
    bool number = false;
    const qint64 issued = id.toLongLong(&number);
    return number && issued >= start.microsSinceEpoch;
}

void importReached(const TavrixPackImportObserver& observer, const std::string& step) {
    if (observer.reached) observer.reached(step);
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
                                         TavrixPackPresetPort& presets, const QString& workDir,
                                         const TavrixPackImportObserver& observer) {
    if (!QDir().mkpath(workDir)) throw std::runtime_error(workDir.toStdString() + ": não foi possível criar a pasta");
    importReached(observer, "pasta de trabalho");
    TavrixPackImportRecord record;
    record.packId = plan.content.manifest.packId;
    record.title = plan.content.manifest.title;
    // A file the library held before (its stored copy lost) is restored, never counted as new:
    // an undo must not take away what the player had.
    TavrixPackImportIntent intent;
    intent.packId = record.packId;
    intent.startedAt = ToneDateTime::now();
    intent.workDir = workDir.toStdString();
    std::set<std::string> heldBefore;
    for (const auto& resource : plan.toImport) {
        if (library.holds(resource.sha256)) {
            heldBefore.insert(resource.sha256);
        } else if (std::find(intent.resources.begin(), intent.resources.end(), resource.sha256) ==
                   intent.resources.end()) {
            intent.resources.push_back(resource.sha256);
        }
    }
    if (observer.intend) observer.intend(intent);
    importReached(observer, "intencao: arquivos");

    std::map<std::string, std::string> failures;
    std::set<std::string> handled;
    for (const auto& resource : plan.toImport) {
        if (!handled.insert(resource.sha256).second) continue;
        const QString path = workDir + QLatin1Char('/') + QString::fromStdString(resource.sha256) +
                             (resource.type == TavrixPackResourceType::nam ? QStringLiteral(".nam") : QStringLiteral(".wav"));
        bool added = false;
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
                if (!heldBefore.count(id)) {
                    record.newResources.push_back(id);
                    added = true;
                }
            } else {
                failures[resource.sha256] = "arquivo diferente do esperado";
            }
        } catch (const std::exception& error) {
            failures[resource.sha256] = importErrorText(error);
        }
        QFile::remove(path);
        if (added) {
            // The library's item as this import left it: a recovery takes back only an item that
            // still came from this work folder and is unchanged since.
            try {
                if (const auto file = library.find(resource.sha256)) {
                    intent.added.push_back({resource.sha256, file->updatedAt});
                    if (observer.intend) observer.intend(intent);
                }
            } catch (const std::exception&) {
                importRollBack(library, presets, record);
                throw;
            }
        }
        importReached(observer, "arquivo " + resource.sha256);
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
    }
    std::vector<std::string> contents;
    try {
        // Each preset's id is fixed and written down before any is saved: a kill right after a save
        // then still leaves every saved preset named by the intent.
        for (const auto& item : plan.items) {
            contents.push_back(tavrixPresetContentSha(TavrixUserPreset{QString(), item.name, item.values.copy(), item.cabinetIrId}));
            intent.presets.push_back({item.name.toStdString(), contents.back()});
            intent.presetIds.push_back(presets.newId(intent.startedAt).toStdString());
        }
        if (observer.intend) observer.intend(intent);
    } catch (const std::exception&) {
        importRollBack(library, presets, record);
        throw;
    }
    importReached(observer, "intencao: presets");

    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const auto& item = plan.items[i];
        try {
            const std::string id =
                presets.save(item.name, item.values, item.cabinetIrId, QString::fromStdString(intent.presetIds[i])).toStdString();
            record.presetIds.push_back(id);
            record.presetContents[id] = contents[i];
            intent.savedPresets.push_back(id);
            if (observer.intend) observer.intend(intent);
        } catch (const std::exception&) {
            importRollBack(library, presets, record);
            throw;
        }
        importReached(observer, "preset " + std::to_string(i + 1));
    }
    record.importedAt = ToneDateTime::now();
    return record;
}

std::string tavrixPresetContentSha(const TavrixUserPreset& preset) {
    // Through the stored form and back, as the preset store's loadAll will give it.
    TavrixUserPreset bare{QString(), preset.name, preset.values.copy(), preset.cabinetIrId};
    const auto dump = [](const TavrixJsonMap& json) {
        return json.dump(-1, ' ', false, TavrixJsonMap::error_handler_t::replace);
    };
    std::string text = dump(bare.toJson());
    try {
        text = dump(TavrixUserPreset::fromJson(TavrixJsonMap::parse(text)).toJson());
    } catch (const std::exception&) {
        // Values the store could not read back; the first form identifies them all the same.
    }
    return TavrixSha256::hexOf(text.data(), text.size());
}

void tavrixUndoImport(TavrixPackLibraryPort& library, TavrixPackPresetPort& presets,
                      const TavrixPackImportRecord& record) {
    const std::set<std::string> listed(record.presetIds.begin(), record.presetIds.end());
    std::map<std::string, std::string> current;
    for (const auto& preset : presets.loadAll()) {
        std::string id = preset.id.toStdString();
        if (listed.count(id)) current[std::move(id)] = tavrixPresetContentSha(preset);
    }
    for (const auto& id : record.presetIds) {
        const auto now = current.find(id);
        if (now == current.end()) continue;
        if (!record.presetContents.empty()) {
            const auto then = record.presetContents.find(id);
            if (then == record.presetContents.end() || then->second != now->second) continue;
        }
        presets.remove(QString::fromStdString(id));
    }
    const std::set<std::string> used = importUsedShas(presets);
    std::set<std::string> removed;
    for (const auto& sha : record.newResources) {
        if (used.count(sha) || !removed.insert(sha).second) continue;
        importRemoveIfBrought(library, sha, ToneDateTime{}, record.importedAt);
    }
}

void tavrixRollBackIntent(TavrixPackLibraryPort& library, TavrixPackPresetPort& presets,
                          const TavrixPackImportIntent& intent, const std::vector<TavrixPackImportRecord>& records) {
    std::set<std::string> recordedPresets;
    std::set<std::string> recordedFiles;
    for (const auto& record : records) {
        recordedPresets.insert(record.presetIds.begin(), record.presetIds.end());
        recordedFiles.insert(record.newResources.begin(), record.newResources.end());
    }
    // Only a preset under an id the import fixed for it before the save (or, from an older version,
    // wrote down once the store had saved it), still with the name and content the import gave it;
    // one the player changed since is theirs now. An id no preset has was never saved. The import
    // asks for ids no earlier than its start, so an id from before it is a preset the player had:
    // an intent that names one takes nothing.
    std::map<std::string, const TavrixPackIntendedPreset*> saved;
    for (const auto* ids : {&intent.presetIds, &intent.savedPresets}) {
        for (std::size_t i = 0; i < ids->size() && i < intent.presets.size(); ++i) saved[(*ids)[i]] = &intent.presets[i];
    }
    for (const auto& preset : presets.loadAll()) {
        const std::string id = preset.id.toStdString();
        const auto own = saved.find(id);
        if (own == saved.end() || recordedPresets.count(id)) continue;
        if (preset.name.toStdString() != own->second->name || tavrixPresetContentSha(preset) != own->second->contentSha256) {
            tavrixPackLog("importação interrompida: o preset \"" + preset.name.toStdString() +
                          "\" mudou depois dela e fica");
            continue;
        }
        if (!importIssuedSince(preset.id, intent.startedAt)) {
            tavrixPackLog("importação interrompida: o preset \"" + preset.name.toStdString() + "\" (" + id +
                          ") é de antes dela e fica");
            continue;
        }
        presets.remove(preset.id);
        tavrixPackLog("importação interrompida: o preset \"" + preset.name.toStdString() + "\" (" + id +
                      ") que ela salvou foi retirado");
    }
    const std::set<std::string> used = importUsedShas(presets);
    std::set<std::string> named(intent.resources.begin(), intent.resources.end());
    for (const auto& file : intent.added) named.insert(file.sha256);
    for (const auto& sha : named) {
        if (used.count(sha) || recordedFiles.count(sha)) continue;
        const auto file = library.find(sha);
        if (!file) continue;  // not there, or its stored copy changed: nothing of the import's to take
        if (!importIsOwnFile(intent, *file)) {
            tavrixPackLog("importação interrompida: \"" + file->displayName +
                          "\" fica na biblioteca (não foi posto lá por ela, ou mudou depois)");
            continue;
        }
        if (importFileSha(file->path) != sha) continue;
        library.remove(sha);
    }
}

}  // namespace tavrix
