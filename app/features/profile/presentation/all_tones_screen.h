#pragma once

#include "core/state/provider_container.h"
#include "features/presets/domain/tavrix_user_preset.h"

#include <QFrame>
#include <QWidget>

#include <vector>

class QEnterEvent;
class QLabel;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace tavrix {

// "MEUS TIMBRES": under the one section title "Favoritos", the eight factory presets (by display
// name) and then the user presets newest first, each with a star that follows the favourites set;
// user rows also export. The pack actions in the title bar re-read the user presets when they
// report a change.
class AllTonesScreen : public QWidget {
    Q_OBJECT
public:
    explicit AllTonesScreen(ProviderContainer& container, QWidget* parent = nullptr);

    QToolButton* importButton() const { return import_; }
    QToolButton* importedButton() const { return imported_; }
    // The export buttons of the user preset rows, top to bottom.
    std::vector<QToolButton*> exportButtons() const;
    // The star buttons of every row, top to bottom (factory rows first).
    std::vector<QToolButton*> starButtons() const;
    // Reads the user presets again.
    void refresh();

private:
    void rebuild();

    ProviderContainer& container_;
    ProviderSubscription stringsWatch_;
    ProviderSubscription favouritesWatch_;
    ProviderSubscription presetsWatch_;
    QLabel* title_ = nullptr;
    QToolButton* import_ = nullptr;
    QToolButton* imported_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
};

// One row: the title, then the export button (user presets) and the star. Hovering tints it with
// the accent at 16 %, shows a 4-point bar at its left and bolds the title, over 90 ms; only a
// change of the hover flag repaints.
class AllTonesRow : public QFrame {
    Q_OBJECT
public:
    AllTonesRow(const QString& objectName, const QString& title, bool favourite, QWidget* parent = nullptr);
    bool hovered() const { return hovered_; }
    int hoverRepaints() const { return hoverRepaints_; }
    void setHover(bool hovered);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool hovered_ = false;
    int hoverRepaints_ = 0;
    double glow_ = 0;  // 0 to 1 along the 90 ms change
    QVariantAnimation* animation_ = nullptr;
    QLabel* title_ = nullptr;
};

// The user presets, newest first by their numeric id.
std::vector<TavrixUserPreset> tavrixUserPresetsNewestFirst(std::vector<TavrixUserPreset> presets);

}  // namespace tavrix
