#pragma once

#include "features/effect_match/application/effect_match_controller.h"
#include "features/effect_match/presentation/effect_match_view.h"

#include <QWidget>

#include <memory>

class QToolButton;

namespace tavrix {

class EffectMatchHost;
class TavrixCabinetIrManager;
class TavrixEngineBridge;

// The effect matching page, pushed by the rig setup editor with its bridge, its cabinet manager
// and the host over the edited preset. It owns its controller while open; closing it cancels a
// running capture and gives the preset its own effects back unless the found ones were applied.
// Its back arrow pops it from the shell (or closes it when it is shown on its own).
class EffectMatchScreen : public QWidget {
    Q_OBJECT
public:
    EffectMatchScreen(std::shared_ptr<TavrixEngineBridge> bridge, TavrixCabinetIrManager& cabinetIrManager,
                      std::shared_ptr<EffectMatchHost> host, MatchViewSeams seams = {}, QWidget* parent = nullptr);
    ~EffectMatchScreen() override;

    const std::shared_ptr<EffectMatchHost>& host() const { return host_; }
    QToolButton* backButton() const { return back_; }
    EffectMatchController& controller() const { return *controller_; }
    EffectMatchView* view() const { return view_; }

private:
    std::shared_ptr<TavrixEngineBridge> bridge_;
    std::shared_ptr<EffectMatchHost> host_;
    std::unique_ptr<EffectMatchController> controller_;
    EffectMatchView* view_ = nullptr;
    QToolButton* back_ = nullptr;
};

}  // namespace tavrix
