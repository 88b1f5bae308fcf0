#pragma once

#include "core/state/provider_container.h"
#include "engine/tavrix_engine_types.h"

#include <QFrame>
#include <QString>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace tavrix {

class AppRouter;

// "MEU SETUP": the names of the saved capture and render devices (with nothing saved, those the
// engine streams through, or opens when its stopped audio starts again), the engine's fixed rate
// and buffer, and "Configurar" to the settings page. While the audio is stopped (the Studio's
// PAUSE) a line says so and how to start it again, so that it is not taken for a missing
// interface. Loads once per creation; anything that fails leaves a name unresolved
// ("Não detectada").
class SetupStatusCard : public QFrame {
    Q_OBJECT
public:
    SetupStatusCard(ProviderContainer& container, AppRouter& router, QWidget* parent = nullptr);

    // `resolve`: none for the sentinel, else the name of the first device with that id.
    static std::optional<QString> resolve(const QString& id, const QString& sentinel,
                                          const std::vector<TavrixAudioDevice>& devices);

    QLabel* interfaceValue() const { return interface_; }
    QLabel* outputValue() const { return output_; }
    QLabel* audioStoppedNote() const { return stopped_; }

private:
    void load();
    void retranslate();

    ProviderContainer& container_;
    ProviderSubscription stringsWatch_;
    bool loading_ = true;
    std::optional<QString> captureName_;
    std::optional<QString> renderName_;
    bool audioStopped_ = false;
    QLabel* title_ = nullptr;
    QLabel* labels_[4] = {};
    QLabel* interface_ = nullptr;
    QLabel* rate_ = nullptr;
    QLabel* buffer_ = nullptr;
    QLabel* output_ = nullptr;
    QLabel* stopped_ = nullptr;
    QPushButton* configure_ = nullptr;
};

}  // namespace tavrix
