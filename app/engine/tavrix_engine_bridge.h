#pragma once

#include "engine/tavrix_engine_types.h"
#include "engine/tavrix_engine_library.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavrix {

// The one owner of the engine handle; every handle-taking engine call goes through it. UI thread
// only. Instance operations throw StateError once the bridge is disposed (before calling anything);
// a missing library or export surfaces as EngineBindingError from the operation that needs it.
class TavrixEngineBridge {
public:
    // Calls tavrix_engine_create; StateError when it answers null.
    static std::unique_ptr<TavrixEngineBridge> create(TavrixEngineLibrary& library = TavrixEngineLibrary::forThisThread());
    ~TavrixEngineBridge() = default;  // the handle is destroyed by dispose(), never here
    TavrixEngineBridge(const TavrixEngineBridge&) = delete;
    TavrixEngineBridge& operator=(const TavrixEngineBridge&) = delete;

    // Destroys the engine once; later calls do nothing.
    void dispose();
    bool isDisposed() const { return disposed_; }
    bool isPrepared() const { return prepared_; }
    bool masterBypass() const { return masterBypass_; }
    TavrixEngineHandle* handle() const { return handle_; }

    // Engine life and audio.
    void prepare();
    bool startAudio();
    void stopAudio();

    // Parameters: true when the engine queued the message.
    bool enqueueParameter(TavrixNodeId node, int param, double value);
    // Any target by number (the morph table's codes 2-5 go to target 11 this way).
    bool enqueueParameter(int target, int param, double value);
    bool setMasterBypass(bool on);
    bool setInputTrimDb(double dB);
    bool setVolumePedal(double position);
    bool setGuitar(int model, bool piezoFx, int position, double tone, double volume);
    bool morphEvent(int code, double value);
    bool rack80Param(int param, double value);
    bool wahParam(int param, double value);
    bool phaserParam(int param, double value);
    void setPresetLevelMatchingDb(double dB);

    // Node states and chain order.
    void setNodeState(TavrixNodeId node, TavrixNodeState state);
    void rack80SetEnabled(bool on);
    void wahSetEnabled(bool on);
    void phaserSetEnabled(bool on);
    void rack80MuteTavrixFx(bool mute);
    std::optional<TavrixNodeState> lastNodeState(TavrixNodeId node) const;  // no guard
    void setChainOrder(const std::vector<int>& order);
    const std::vector<int>& lastChainOrder() const { return lastChainOrder_; }

    // Models, impulse response, tuner.
    void selectNamModel(TavrixNamModelId id);
    bool selectNamFile(const QString& path, bool cabinetIncluded);
    bool reloadNamModelIfPending();
    bool namUserModelFailed();
    bool currentModelBypassesCabinet();
    void selectDriveModel(TavrixDriveModelId id);
    bool loadCabinetIrUtf8(const QString& path);
    bool loadCabinetIr(const QString& path);
    void setTunerModeEnabled(bool on);
    TavrixTunerSnapshot tunerSnapshot();

    // Meters, morph and Stage Desk.
    double takeInputPeakHold();
    double takeOutputPeakHold();
    double morphPosition();
    void setStageConfig(const std::vector<double>& values);
    std::optional<TavrixStageInfo> stageInfo();
    // (clip flags, levels), each as long as the count the engine returned.
    std::pair<std::vector<bool>, std::vector<double>> readStageMeters();
    double stageReturnPeak();
    qint64 stageClickBeatCount();
    int stageClickBeatInBar();

    // Logs and the dry/wet debug capture.
    static void logNote(const QString& text, TavrixEngineLibrary& library = TavrixEngineLibrary::forThisThread());
    static QString diagnosticLogPath(TavrixEngineLibrary& library = TavrixEngineLibrary::forThisThread());
    bool isDryWetCaptureComplete();
    bool writeDryWetCapture(const QString& dryPath, const QString& wetPath);

    // The engine's static default-device text (never freed); no guard.
    QString windowsDefaultDeviceSentinel();

    // Audio devices, ASIO and the input channel.
    std::vector<TavrixAudioDevice> listCaptureDevices();
    std::vector<TavrixAudioDevice> listRenderDevices();
    void setPreferredCaptureDeviceId(const QString& id);
    void setPreferredRenderDeviceId(const QString& id);
    void setInputChannel(int channel);  // -1 = automatic
    int activeInputChannel();
    int inputChannelCount();
    std::vector<double> readInputLevels();  // one linear peak per channel, at most 64
    void setAudioBackend(bool asio, int buffer, const QString& driver, bool rapid);
    static QStringList listAsioDrivers(TavrixEngineLibrary& library = TavrixEngineLibrary::forThisThread());
    static bool asioCompiled(TavrixEngineLibrary& library = TavrixEngineLibrary::forThisThread());
    std::optional<TavrixAsioInfo> asioInfo();
    void openAsioPanel();
    void setUsbDeviceIds(int inputDeviceId, int outputDeviceId);

    // The tone-clone capture tap (UI thread, while audio runs).
    bool toneMatchCaptureStart(int referenceChannel, double seconds);
    std::vector<float> toneMatchCaptureRead(int which, int count);
    TavrixCaptureState toneMatchCaptureState();
    void toneMatchCaptureCancel();

    // The analyses: no handle and no bridge, for the analysis workers. Every native buffer is
    // freed on every path; a failure while marshalling is thrown to the caller.
    static TavrixToneMatchNativeResult toneMatchAnalyze(const std::vector<float>& own, bool live,
                                                        const std::vector<float>& reference, int smoothing,
                                                        double amount, double ownSampleRate,
                                                        double referenceSampleRate, TavrixEngineLibrary& library);
    // (merged response, cut tail energy in dB); an empty response is a refused merge.
    static std::pair<std::vector<float>, double> toneMatchMergeIr(const std::vector<float>& impulse,
                                                                  const std::vector<float>& filter,
                                                                  TavrixEngineLibrary& library);
    static TavrixEffectMatchAnswer effectMatchAnalyze(const std::vector<double>& settings,
                                                      const std::vector<float>& own, bool live,
                                                      const std::vector<float>& reference, double ownSampleRate,
                                                      double referenceSampleRate, TavrixEngineLibrary& library);

    TavrixEngineLibrary& library() const { return library_; }

private:
    TavrixEngineBridge(TavrixEngineLibrary& library, TavrixEngineHandle* handle);
    void checkNotDisposed() const;
    int enqueue(int target, int param, double value);

    TavrixEngineLibrary& library_;
    TavrixEngineHandle* handle_ = nullptr;
    bool disposed_ = false;
    bool prepared_ = false;
    bool masterBypass_ = false;
    std::vector<int> lastChainOrder_{0, 1, 2, 3, 4, 5, 6, 8, 7, 9};
    std::vector<std::pair<TavrixNodeId, TavrixNodeState>> lastNodeStates_;  // insertion order
};

// Decodes a heap string of the engine as strict UTF-8 and frees it with tavrix_engine_free_string
// on every path (also when decoding fails, which throws EngineBindingError). Null gives none.
std::optional<QString> takeEngineString(TavrixEngineLibrary& library, char* text);

}  // namespace tavrix
