#pragma once

#include "features/presets/domain/tavrix_preset_values.h"
#include "features/tone_pack/application/tavrix_pack_ports.h"
#include "features/tone_pack/domain/tavrix_level_rule.h"
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/domain/tavrix_pack_import_record.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// One preset of a pack as it will be saved.
struct TavrixPackImportItem {
    QString name;  // unique among the player's presets and the pack's
    TavrixPresetValues values;
    std::optional<QString> cabinetIrId;  // the preset's own cabinet choice, repaired
    TavrixLevelDecision level;
    std::vector<std::string> warnings;
};

// What an import will do; nothing is changed until it is applied.
struct TavrixPackImportPlan {
    TavrixPackContent content;
    TavrixPackPlatform targetPlatform = kTavrixPackThisPlatform;
    std::vector<TavrixPackImportItem> items;
    std::vector<TavrixPackResource> toImport;  // travel inside, not in the library
    std::vector<TavrixPackResource> present;   // the library holds them
    std::vector<TavrixPackResource> missing;   // neither
};

// Uses the library through `find` only. Throws TavrixPackException for a preset that does not
// read. [UI thread]
TavrixPackImportPlan tavrixPlanImport(const TavrixPackContent& content, const std::vector<QString>& existingNames,
                                      const TavrixFactoryLevelLookup& lookup, TavrixPackLibraryPort& library,
                                      double capDb);

// Adds the pack's files, saves the presets and answers what was added. A file the library
// refuses becomes a warning on the presets that use it. When the work folder cannot be made or a
// preset cannot be saved, what this apply added is taken back out and the error passes on.
// Writes only temporary files, named by their SHA-256, into `workDir` and deletes each. [UI thread]
TavrixPackImportRecord tavrixApplyImport(TavrixPackLibraryPort& library, TavrixPackImportPlan& plan,
                                         TavrixPackPresetPort& presets, const QString& workDir);

// Deletes the record's presets and removes its files that no remaining preset uses; a file
// already gone counts as removed. The first error ends it. [UI thread]
void tavrixUndoImport(TavrixPackLibraryPort& library, TavrixPackPresetPort& presets,
                      const TavrixPackImportRecord& record);

QString tavrixUniqueImportName(const QString& name, const std::vector<QString>& existing);

// Limits what could make an imported preset dangerously loud; non-finite values are replaced.
void _clampSafety(TavrixPresetValues& values);

}  // namespace tavrix
