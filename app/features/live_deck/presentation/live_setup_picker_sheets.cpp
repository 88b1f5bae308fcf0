/*
 * Answers each picker request at once with nothing: `answered` runs on the caller's stack before
 * the function returns, and the returned dialog is null. A caller must therefore be ready for its
 * callback during the call and check the pointer before using it. Both label functions give a null
 * QString whatever the model.
 */
#include "features/live_deck/presentation/live_setup_picker_sheets.h"

namespace tavrix {

QString tavrixNamModelLabel(TavrixNamModelId) { return {}; }
QString tavrixDriveModelLabel(TavrixDriveModelId) { return {}; }

QDialog* showCabinetIrPickerSheet(QWidget*, const QString&, const std::vector<LibraryIrEntry>&,
                                  std::function<void(std::optional<QString>)> answered) {
    answered(std::nullopt);
    return nullptr;
}

QDialog* showNamModelPickerSheet(QWidget*, TavrixNamModelId, const std::optional<QString>&, const std::vector<LibraryNamEntry>&,
                                 std::function<void(std::optional<NamModelPick>)> answered) {
    answered(std::nullopt);
    return nullptr;
}

QDialog* showDriveModelPickerSheet(QWidget*, TavrixDriveModelId, std::function<void(std::optional<TavrixDriveModelId>)> answered) {
    answered(std::nullopt);
    return nullptr;
}

QDialog* showUserPresetPickerSheet(QWidget*, const std::vector<TavrixUserPreset>&,
                                   std::function<void(std::optional<UserPresetPickerResult>)> answered) {
    answered(std::nullopt);
    return nullptr;
}

}  // namespace tavrix
