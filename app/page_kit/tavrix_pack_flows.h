#pragma once

#include "core/state/provider.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/tone_pack/domain/tavrix_pack_import_record.h"
#include "features/tone_pack/infrastructure/tavrix_pack_app_library.h"
#include "page_kit/tavrix_pack_dialogs.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tavrix {

class ProviderContainer;

// What the pack flows ask of the world. [UI thread]
struct TavrixPackFlowSeams {
    // The pack to import, or nothing when cancelled.
    std::function<std::optional<QString>(QWidget* context)> openPackFile;
    // Where to save, or nothing when cancelled; `suggested` is a file name.
    std::function<std::optional<QString>(QWidget* context, const QString& suggested)> savePackFile;
    std::function<void(QWidget* context, const QString& text)> snack;
    std::function<std::unique_ptr<TavrixPackAppLibrary>()> openLibrary;
    std::function<TavrixImportPreviewChoice(QWidget* context, const TavrixPackImportPlan& plan)> preview;
    // True when the player chose "Desfazer".
    std::function<bool(QWidget* context, const TavrixPackImportPlan& plan)> result;
    // Shows the export dialog until the player saves through `save` or cancels.
    std::function<void(QWidget* context, const QString& presetName, const std::vector<TavrixPackLibraryFile>& files,
                       const TavrixExportDialog::Save& save)>
        exportDialog;
    std::function<QString()> workDir;
    std::function<void(const TavrixPackImportRecord& record, const QByteArray& bytes)> remember;
};

// The seams the flows of a container use: the file dialogs, the snack bar, the app's tone library
// and the container's pack folder (tavrixPackArchiveProvider). Kept; a test replaces members of its
// own container's value.
extern const Provider<TavrixPackFlowSeams> tavrixPackFlowSeamsProvider;

// Picks (unless `path` is given), reads, plans, previews, applies and records a pack into the
// user presets of `container`'s preference store; true when a pack was applied and recorded.
// `onChanged` runs after an undo from the result dialog. The flows work through `container`'s
// seams.
bool tavrixImportPackFlow(ProviderContainer& container, QWidget* context, std::optional<QString> path = std::nullopt,
                          std::function<void()> onChanged = {});
// Exports one user preset as a pack file the player saves.
void tavrixExportPresetFlow(ProviderContainer& container, QWidget* context, const TavrixUserPreset& preset);
// True when at least one import was undone from the list.
bool tavrixShowImportedPacks(ProviderContainer& container, QWidget* context);
// "Salvo em <path>", or nothing when the player cancelled. Throws when the file cannot be written.
std::optional<QString> tavrixDeliverPack(ProviderContainer& container, QWidget* context, const QByteArray& bytes, const QString& suggestedName);

// The flows' steps, reachable for tests.
std::unique_ptr<TavrixPackAppLibrary> _openLibrary(ProviderContainer& container, QWidget* context);
bool _undo(ProviderContainer& container, const TavrixPackImportRecord& record);
void _snack(ProviderContainer& container, QWidget* context, const QString& text);
QString _fileNameFor(const QString& title);
std::string _newPackId();

}  // namespace tavrix
