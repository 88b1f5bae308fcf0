#pragma once

#include "features/tone_pack/application/tavrix_pack_import.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_library.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace tavrix {

class PreferenceStore;
class TavrixPackArchive;
class TavrixPresetVault;

// Where an import works and how it is recorded; tests replace `remember` and watch the steps.
struct TavrixPackImportRun {
    QString workDir;
    std::function<void(const TavrixPackImportRecord& record, const QByteArray& packBytes)> remember;
    // Told each step done (a test seam for stopping an import anywhere).
    std::function<void(const std::string& step)> reached;
};

// Applies the plan and records it, with its intent written first, so that wherever the import
// stops the next recovery either finds it recorded or takes it back (the intent goes into
// `archive`). A failure takes back what the import added and passes on. The library must be held
// open by the caller. [UI thread]
TavrixPackImportRecord tavrixRunPackImport(const TavrixPackArchive& archive, TavrixPackLibraryPort& library,
                                           TavrixPackImportPlan& plan, TavrixPackPresetPort& presets,
                                           const QByteArray& packBytes, const TavrixPackImportRun& run);

// Finishes what an import cut short left: its intent is rolled back (tavrixRollBackIntent, which
// leaves whatever a record lists) and dropped once that is on disk; work folders and temporary
// files are deleted. Throws the first error, leaving the intent for the next time. The caller
// holds the library open, so no import is under way. [UI thread]
void tavrixRecoverPackImports(const TavrixPackArchive& archive, TavrixPackLibraryPort& library,
                              TavrixPackPresetPort& presets);

// Takes an import back out for the player: settles an import cut short first, undoes the record
// (tavrixUndoImport) and forgets it once the undo is on disk. Throws the first error. The caller
// holds the library open. [UI thread]
void tavrixUndoPackImport(const TavrixPackArchive& archive, TavrixPackLibraryPort& library,
                          TavrixPackPresetPort& presets, const TavrixPackImportRecord& record);

// The same at the app's start, through the app's kept tone library, `archive`'s pack folder and
// the user presets of `preferences` (mirrored into `vault`), and only when the pack folder holds
// something to recover; a library held elsewhere or any error leaves it for the next pack flow.
// [UI thread]
void tavrixRecoverPackImportsAtStart(std::shared_ptr<PreferenceStore> preferences,
                                     std::shared_ptr<TavrixPresetVault> vault, const TavrixPackArchive& archive,
                                     ToneLibraryKeeper& keeper);
// The same with another way of opening the library (tests).
void tavrixRecoverPackImportsAtStart(std::shared_ptr<PreferenceStore> preferences,
                                     std::shared_ptr<TavrixPresetVault> vault, const TavrixPackArchive& archive,
                                     const std::function<std::unique_ptr<TavrixPackAppLibrary>()>& openLibrary);

}  // namespace tavrix
