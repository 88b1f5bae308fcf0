#pragma once

#include <QWidget>

#include <memory>

namespace tavrix {

class EffectMatchHost;
class TavrixCabinetIrManager;
class TavrixEngineBridge;

// The effect matching page, pushed by the rig setup editor. It holds the host for as long as it
// is open.
class EffectMatchScreen : public QWidget {
    Q_OBJECT
public:
    EffectMatchScreen(std::shared_ptr<TavrixEngineBridge> bridge, TavrixCabinetIrManager& cabinetIrManager,
                      std::shared_ptr<EffectMatchHost> host, QWidget* parent = nullptr);

    const std::shared_ptr<EffectMatchHost>& host() const { return host_; }

private:
    std::shared_ptr<TavrixEngineBridge> bridge_;
    TavrixCabinetIrManager& cabinetIrManager_;
    std::shared_ptr<EffectMatchHost> host_;
};

}  // namespace tavrix
