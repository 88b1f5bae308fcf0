#pragma once

#include "engine/tavrix_engine_types.h"
#include "features/live_deck/domain/tavrix_user_preset.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <QString>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QDialog;
class QWidget;

namespace tavrix {

// Labels of the built-in amp models and drive voicings, as the pickers and selectors show them.
QString tavrixNamModelLabel(TavrixNamModelId model);
QString tavrixDriveModelLabel(TavrixDriveModelId model);

// The picker sheets of the rig setup editor: modal bottom sheets over `parent` that change
// nothing themselves. Each calls `answered` once when it closes: with the tapped row, or with
// nothing when dismissed. Each returns its dialog, which deletes itself when closed.

QDialog* showCabinetIrPickerSheet(QWidget* parent, const QString& currentId, const std::vector<LibraryIrEntry>& libraryIrs,
                                  std::function<void(std::optional<QString>)> answered);

// A built-in model, or a library model id.
using NamModelPick = std::variant<TavrixNamModelId, QString>;
QDialog* showNamModelPickerSheet(QWidget* parent, TavrixNamModelId currentModel, const std::optional<QString>& currentLibraryId,
                                 const std::vector<LibraryNamEntry>& libraryNams,
                                 std::function<void(std::optional<NamModelPick>)> answered);

QDialog* showDriveModelPickerSheet(QWidget* parent, TavrixDriveModelId current,
                                   std::function<void(std::optional<TavrixDriveModelId>)> answered);

struct UserPresetPickerResult {
    TavrixUserPreset preset;
    bool remove = false;  // the player confirmed deleting it
};
QDialog* showUserPresetPickerSheet(QWidget* parent, const std::vector<TavrixUserPreset>& presets,
                                   std::function<void(std::optional<UserPresetPickerResult>)> answered);

}  // namespace tavrix
