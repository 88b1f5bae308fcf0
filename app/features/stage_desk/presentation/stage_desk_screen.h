#pragma once

#include "core/state/provider_container.h"
#include "engine/tavrix_engine_types.h"
#include "features/effects/application/tavrix_tap_tempo.h"
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"
#include "features/stage_desk/application/stage_desk_meters.h"
#include "features/stage_desk/domain/stage_desk_config.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace tavrix {

class TavrixEngineBridge;
class TavrixTimers;

// What the Stage Desk page reaches time through; tests put a clock they move by hand here.
struct StageDeskSeams {
    std::shared_ptr<TavrixTimers> timers;  // the 80 ms meter tick
    TavrixClockMs clock;                   // monotonic, for tap tempo
    // A one-shot delay (the delayed save, the wait after an audio restart); destroying `context`
    // cancels it.
    std::function<void(int ms, QObject* context, std::function<void()> fire)> delay;
};

// "TAVRIX STAGE DESK": the stage outputs of the running interface, the click, the engineer's
// return, live meters and the audio back end. Every edit reaches the engine at once and is stored
// for the interface 600 ms after the last one; closing the page stores a pending edit at once.
class StageDeskScreen : public QWidget {
    Q_OBJECT
public:
    explicit StageDeskScreen(ProviderContainer& container, StageDeskSeams seams = {}, QWidget* parent = nullptr);
    ~StageDeskScreen() override;

    bool loading() const { return loading_; }
    const std::optional<TavrixStageInfo>& stageInfo() const { return info_; }
    const StageDeskConfig& config() const { return config_; }
    const StageDeskMeters& meters() const { return meters_; }
    bool savePending() const { return !saveToken_.isNull(); }
    bool restarting() const { return restarting_; }
    const std::optional<QString>& backendError() const { return backendError_; }
    int chosenBackend() const { return backend_; }
    int rebuilds() const { return rebuilds_; }
    QToolButton* backButton() const { return back_; }

    void setBpm(double bpm);
    void tap();
    std::optional<int> freeChannel() const;
    void tickMeters();
    void applyBackend();

signals:
    // The live parts (meters, return, beat lights) repaint on it.
    void metersChanged();

private:
    enum class Refresh { all, values };

    std::shared_ptr<TavrixEngineBridge> engine() const;
    void load();
    void apply(Refresh refresh);
    void saveNow();
    void scheduleRebuild();
    void rebuild();
    void refreshProblems();
    QStringList problems() const;

    QWidget* deviceCard();
    QWidget* stageSwitchCard();
    QWidget* layoutCard();
    QWidget* outputCard(int index);
    QWidget* eqSection(StageOutput& output, QWidget* parent);
    QWidget* returnCard();
    QWidget* clickCard();
    QWidget* sumCard();
    QWidget* diagnosticsCard();
    QWidget* stageSafeCard();
    QWidget* addOutputButton();

    ProviderContainer& container_;
    StageDeskSeams seams_;
    ProviderSubscription bridgeWatch_;
    TavrixAudioDeviceManager devices_;
    TavrixTapTempo tapTempo_{2000, 5};

    std::optional<TavrixStageInfo> info_;
    StageDeskConfig config_;
    bool loading_ = true;
    QPointer<QObject> saveToken_;
    StageDeskMeters meters_;
    bool meterTimerStarted_ = false;

    int backend_ = 0;
    // The back end the running stream was started with (the saved one, or the last applied):
    // only a start in the rapid mode can have fallen back to the stable one.
    int startedBackend_ = 0;
    QString asioDriver_;
    int asioBuffer_ = 0;
    QStringList asioDrivers_;
    bool restarting_ = false;
    std::optional<QString> backendError_;

    bool rebuildQueued_ = false;
    int rebuilds_ = 0;
    QToolButton* back_ = nullptr;
    QWidget* loadingView_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    QWidget* problemsBox_ = nullptr;
    QLabel* tempoLabel_ = nullptr;
    QSlider* tempoSlider_ = nullptr;
};

}  // namespace tavrix
