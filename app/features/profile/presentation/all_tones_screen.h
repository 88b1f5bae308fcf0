#pragma once

#include "core/state/provider_container.h"
#include "features/presets/domain/tavrix_user_preset.h"

#include <QWidget>

#include <vector>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tavrix {

// "MEUS TIMBRES", least form: the pack actions (import, imported packs) in the title bar and one
// row per user preset, newest first, each with its export button. Favourites and the factory rows
// come with the profile work.
class AllTonesScreen : public QWidget {
    Q_OBJECT
public:
    explicit AllTonesScreen(ProviderContainer& container, QWidget* parent = nullptr);

    QToolButton* importButton() const { return import_; }
    QToolButton* importedButton() const { return imported_; }
    // The export buttons of the user preset rows, top to bottom.
    std::vector<QToolButton*> exportButtons() const;
    // Reads the user presets again.
    void refresh();

private:
    void retranslate();

    ProviderContainer& container_;
    ProviderSubscription stringsWatch_;
    QLabel* title_ = nullptr;
    QToolButton* import_ = nullptr;
    QToolButton* imported_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
};

// The user presets, newest first by their numeric id.
std::vector<TavrixUserPreset> tavrixUserPresetsNewestFirst(std::vector<TavrixUserPreset> presets);

}  // namespace tavrix
