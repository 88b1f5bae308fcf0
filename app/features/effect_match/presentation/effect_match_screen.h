#pragma once

#include <QWidget>

#include <memory>

class QToolButton;

namespace tavrix {

class EffectMatchHost;
class TavrixCabinetIrManager;
class TavrixEngineBridge;

// The effect matching page, pushed by the rig setup editor. It holds the host for as long as it
// is open. For now it only says that effect cloning is not available yet; its back arrow pops it
// from the shell (or closes it when it is shown on its own).
class EffectMatchScreen : public QWidget {
    Q_OBJECT
public:
    EffectMatchScreen(std::shared_ptr<TavrixEngineBridge> bridge, TavrixCabinetIrManager& cabinetIrManager,
                      std::shared_ptr<EffectMatchHost> host, QWidget* parent = nullptr);

    const std::shared_ptr<EffectMatchHost>& host() const { return host_; }
    QToolButton* backButton() const { return back_; }

private:
    void goBack();

    std::shared_ptr<TavrixEngineBridge> bridge_;
    TavrixCabinetIrManager& cabinetIrManager_;
    std::shared_ptr<EffectMatchHost> host_;
    QToolButton* back_ = nullptr;
};

}  // namespace tavrix
