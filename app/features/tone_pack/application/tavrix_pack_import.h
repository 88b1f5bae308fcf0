#pragma once

#include "features/presets/domain/tavrix_preset_values.h"
#include "features/tone_pack/application/tavrix_pack_ports.h"
#include "features/tone_pack/domain/tavrix_level_rule.h"
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/domain/tavrix_pack_import_record.h"

#include <QString>

#include <functional>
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

// Follows an apply. `intend` gets what the apply is about to change before it changes anything
// (the files it will add, then the presets it will save with the id each is saved under), and
// again after each file the library took in, with that item's mark, and after each preset saved;
// it stops the apply by throwing (what the apply added is then taken back). `reached` is told each
// step done (a test seam for stopping an import anywhere).
struct TavrixPackImportObserver {
    std::function<void(const TavrixPackImportIntent& intent)> intend;
    std::function<void(const std::string& step)> reached;
};

// Adds the pack's files, saves the presets and answers what was added. A file the library
// refuses becomes a warning on the presets that use it. When the work folder cannot be made, the
// intent cannot be written or a preset cannot be saved, what this apply added is taken back out
// and the error passes on. Writes only temporary files, named by their SHA-256, into `workDir`
// and deletes each. [UI thread]
TavrixPackImportRecord tavrixApplyImport(TavrixPackLibraryPort& library, TavrixPackImportPlan& plan,
                                         TavrixPackPresetPort& presets, const QString& workDir,
                                         const TavrixPackImportObserver& observer = {});

// Deletes the record's presets and removes its files that no remaining preset uses, each only
// when it is still exactly what the import brought: a preset with the content it was saved with
// (every preset of an older record without contents), a file whose stored copy has its SHA-256
// and that the library took in no later than the import. A file already gone counts as removed;
// anything else stays. The first error ends it. [UI thread]
void tavrixUndoImport(TavrixPackLibraryPort& library, TavrixPackPresetPort& presets,
                      const TavrixPackImportRecord& record);

// Takes back what an import cut short may have added: the presets under the ids the intent fixed
// for them (or wrote down as saved), still with their intended name and content and no record
// listing them, then the files that are provably the import's own (the library took them in from
// the intent's work folder and they are as the intent wrote them down) and that no preset or record
// uses. Anything else the intent names stays, with a log line. [UI thread]
void tavrixRollBackIntent(TavrixPackLibraryPort& library, TavrixPackPresetPort& presets,
                          const TavrixPackImportIntent& intent, const std::vector<TavrixPackImportRecord>& records);

// The SHA-256 of a preset's name, values and cabinet choice as the preset store keeps them (the
// id left out).
std::string tavrixPresetContentSha(const TavrixUserPreset& preset);

QString tavrixUniqueImportName(const QString& name, const std::vector<QString>& existing);

// Limits what could make an imported preset dangerously loud; non-finite values are replaced.
void _clampSafety(TavrixPresetValues& values);

}  // namespace tavrix
