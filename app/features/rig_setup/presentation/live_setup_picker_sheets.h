#pragma once

#include "engine/tavrix_engine_types.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QDialog;
class QHBoxLayout;
class QLabel;
class QWidget;

namespace tavrix {

// Labels of the built-in amp models and drive voicings, as the pickers and selectors show them.
QString tavrixNamModelLabel(TavrixNamModelId model);
QString tavrixDriveModelLabel(TavrixDriveModelId model);

// The picker sheets of the rig setup editor: modal bottom sheets over `parent` that change
// nothing themselves. Each calls `answered` once when it closes: with the tapped row, or with
// nothing when dismissed. A sheet that goes with its parent, without closing, answers nothing
// (the opener is gone). Each returns its dialog, which deletes itself when closed.

// `libraryUnreadable`: the tone library's index could not be read (ToneLibraryIrSource::unreadable),
// which an empty library section then says.
QDialog* showCabinetIrPickerSheet(QWidget* parent, const QString& currentId, const std::vector<LibraryIrEntry>& libraryIrs,
                                  std::function<void(std::optional<QString>)> answered, bool libraryUnreadable = false);

// A built-in model, or a library model id.
using NamModelPick = std::variant<TavrixNamModelId, QString>;
QDialog* showNamModelPickerSheet(QWidget* parent, TavrixNamModelId currentModel, const std::optional<QString>& currentLibraryId,
                                 const std::vector<LibraryNamEntry>& libraryNams,
                                 std::function<void(std::optional<NamModelPick>)> answered,
                                 bool libraryUnreadable = false);

QDialog* showDriveModelPickerSheet(QWidget* parent, TavrixDriveModelId current,
                                   std::function<void(std::optional<TavrixDriveModelId>)> answered);

struct UserPresetPickerResult {
    TavrixUserPreset preset;
    bool remove = false;  // the player confirmed deleting it
};
QDialog* showUserPresetPickerSheet(QWidget* parent, const std::vector<TavrixUserPreset>& presets,
                                   std::function<void(std::optional<UserPresetPickerResult>)> answered);

// One row of a picker sheet: its text, an optional note after it, and a check mark at its end when
// it is the current choice. The whole row is tappable (mouse, Return, Enter or Space).
class LiveSetupPickerRow : public QFrame {
    Q_OBJECT
public:
    LiveSetupPickerRow(const QString& text, const QString& note, bool current, QWidget* parent = nullptr);

    QString text() const;
    QString note() const;
    bool isCurrent() const { return current_; }
    // Room for a control at the row's end (the MY PRESETS delete button).
    QHBoxLayout* trailing() const { return layout_; }

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool current_;
    QLabel* text_ = nullptr;
    QLabel* note_ = nullptr;
    QHBoxLayout* layout_ = nullptr;
};

}  // namespace tavrix
