#pragma once

#include "core/state/provider_container.h"
#include "features/tone_match/application/tone_match_controller.h"
#include "features/tone_match/presentation/tone_match_view.h"

#include <QWidget>

#include <memory>

class QToolButton;

namespace tavrix {

class TavrixCabinetIrManager;

// The "RARARU RIR" page. It owns its controller for as long as it is open and hands a saved clone
// to `saveClone` (the tone library page's import). It watches the engine bridge provider, which
// keeps the bridge alive while the page is shown. [UI thread]
class ToneMatchScreen : public QWidget {
    Q_OBJECT
public:
    ToneMatchScreen(ProviderContainer& container, ToneMatchController::SaveClone saveClone, MatchViewSeams seams = {},
                    QWidget* parent = nullptr);
    ~ToneMatchScreen() override;

    ToneMatchController& controller() const { return *controller_; }
    ToneMatchView* view() const { return view_; }
    QToolButton* backButton() const { return back_; }

private:
    ProviderContainer& container_;
    ProviderSubscription bridgeWatch_;
    std::shared_ptr<TavrixCabinetIrManager> cabinets_;
    std::unique_ptr<ToneMatchController> controller_;
    ToneMatchView* view_ = nullptr;
    QToolButton* back_ = nullptr;
};

}  // namespace tavrix
