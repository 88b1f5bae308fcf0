#pragma once

#include "core/state/provider_container.h"

#include <QWidget>

class QLabel;

namespace tavrix {

class TavrixEngineBridge;

// The page of "/settings". Placeholder: its title in the active language, the engine kept alive
// while it is shown (it watches the bridge) and the about footer; the settings work adds the
// language, audio-device, input-channel and diagnostic sections.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(ProviderContainer& container, QWidget* parent = nullptr);

    QString titleText() const;
    std::shared_ptr<TavrixEngineBridge> bridge() const { return bridge_; }

private:
    void retranslate();

    ProviderContainer& container_;
    ProviderSubscription stringsWatch_;
    ProviderSubscription bridgeWatch_;
    std::shared_ptr<TavrixEngineBridge> bridge_;
    QLabel* title_ = nullptr;
};

}  // namespace tavrix
