#pragma once

#include "features/morph/application/tavrix_morph_editor_controller.h"
#include "features/morph/application/tavrix_morph_editor_sources.h"
#include "core/values/tavrix_taper.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class TavrixChoiceRow;
class TavrixSwitchRow;
class TavrixValueSlider;

// The full-page morph editor of one live card: side B shaped while heard, sent as a new morph
// table on every change. Nothing is stored until one of its save actions runs.
class MorphEditorScreen : public QWidget {
    Q_OBJECT
public:
    MorphEditorScreen(std::shared_ptr<TavrixEngineBridge> bridge, QString cardName, QColor cardColour,
                      TavrixPresetValues sideA, std::optional<TavrixMorphSettings> current,
                      TavrixGuitarSettings currentGuitar, TavrixMorphEditorActions actions,
                      TavrixMorphEditorSources sources = TavrixMorphEditorSources::rig(), QWidget* parent = nullptr);

    TavrixMorphEditorController& controller() { return *controller_; }
    // The open save-as-preset dialog, if any.
    QDialog* nameDialog() const { return nameDialog_; }
    // The cabinet choices as ids ("" = the same as A).
    std::vector<QString> cabinetChoices() const { return cabinetChoices_; }

signals:
    // The page asks its host to close it (after a save action finished, or the back arrow).
    void closeRequested();
    void message(const QString& text);

private:
    void buildPage();
    void refresh();
    void rebuildGuitar();
    void refreshCabinets();
    void openNameDialog();
    void editGuitar(const std::function<void(TavrixPresetValues& b)>& change);
    TavrixValueSlider* addSlider(QVBoxLayout* layout, const QString& label, double min, double max, int decimals,
                                 TavrixTaper taper, double TavrixPresetFields::*field);
    TavrixSwitchRow* addSwitch(QVBoxLayout* layout, const QString& label, bool TavrixPresetFields::*field);

    QString cardName_;
    QColor cardColour_;
    TavrixMorphEditorSources sources_;
    TavrixMorphEditorController* controller_ = nullptr;
    std::vector<QString> libraryIrIds_;
    std::vector<QString> cabinetChoices_;

    QPushButton* listenA_ = nullptr;
    QPushButton* listenB_ = nullptr;
    QLabel* busyNote_ = nullptr;
    TavrixChoiceRow* ampChoice_ = nullptr;
    TavrixChoiceRow* driveChoice_ = nullptr;
    TavrixChoiceRow* cabinetChoice_ = nullptr;
    QWidget* guitarBox_ = nullptr;
    int guitarModelShown_ = -1;
    std::vector<std::function<void()>> refreshers_;  // one per row that shows a value of B
    std::vector<std::function<void()>> guitarRefreshers_;
    TavrixSwitchRow* momentary_ = nullptr;
    TavrixValueSlider* rise_ = nullptr;
    TavrixValueSlider* fall_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPointer<QDialog> nameDialog_;
};

}  // namespace tavrix
