/*
 * Declares the page body that lets the user judge, adjust and save a tone match, rebuilding its
 * rows from the controller through the base class's build hooks.
 */
#pragma once

#include "features/tone_match/application/tone_match_controller.h"
#include "page_kit/match_page.h"

#include <QString>
#include <QWidget>

class QLineEdit;
class QVBoxLayout;

namespace tavrix {

// The tone match page's body over its controller. [UI thread]
class ToneMatchView : public MatchPage {
public:
    ToneMatchView(ToneMatchController& controller, MatchViewSeams seams, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return nameField_; }
    // True while the controller is busy or once the result is saved; the result's controls are
    // then disabled.
    bool resultLocked() const;

private:
    void beforeBuild() override;
    void addRecordRows(QWidget* root, QVBoxLayout* column) override;
    bool addResult(QWidget* root, QVBoxLayout* column) override;
    void addSettings(QWidget* root, QVBoxLayout* column, bool locked);
    void addSave(QWidget* root, QVBoxLayout* column, bool locked);
    QWidget* measuresBox(const ToneMatchAnalysis& analysis, QWidget* parent);
    QWidget* chartBox(const QString& title, const ToneMatchAnalysis& analysis, bool spectra, QWidget* parent);

    // Not owned: it must outlive this view.
    ToneMatchController& controller_;
    QLineEdit* nameField_ = nullptr;  // kept across rebuilds, so the typed name stays
    // Empty until the lookup started in the constructor answers.
    QString cabinetName_;
};

}  // namespace tavrix
