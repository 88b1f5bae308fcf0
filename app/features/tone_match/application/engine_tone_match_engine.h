#pragma once

#include "engine/tavrix_engine_types.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class TavrixCabinetIrManager;
class TavrixEngineBridge;

// How both match pages reach the engine and the cabinet catalogue. The bridge is asked for afresh
// on every call, so a bridge replaced meanwhile is used at once; a missing or failing bridge reads
// as stopped audio instead of reaching the page as an exception. [UI thread]
class EngineToneMatchEngine {
public:
    using BridgeSource = std::function<std::shared_ptr<TavrixEngineBridge>()>;
    using Answer = std::function<void(bool)>;
    using SamplesAnswer = std::function<void(std::optional<std::vector<float>>)>;

    EngineToneMatchEngine(BridgeSource bridge, std::shared_ptr<const TavrixCabinetIrManager> cabinets);

    // The cabinet the manager last loaded in this run, else the stored choice.
    QString currentCabinetId() const;
    int guitarChannel() const;
    // Whether a stream runs, told by the engine's interface sheet, which it drops when audio stops;
    // its input channel count keeps the last connect's.
    bool audioRunning() const;
    // The input channels of the running stream; 0 while audio is stopped.
    int inputChannelCount() const;
    // One linear peak per input channel of the running stream; none while audio is stopped.
    std::vector<double> inputLevels() const;
    bool cleanOn() const;
    bool cabinetOn() const;
    bool startCapture(int referenceChannel, double seconds) const;
    // which 1 = the reference input, 2 = the rig's output (mono).
    std::vector<float> readCapture(int which, int count) const;
    TavrixCaptureState captureState() const;
    void cancelCapture() const;
    void selectCabinet(const QString& id, bool persist, Answer done, QObject* context) const;
    // Plays a file in the engine's cabinet without touching the manager's choice.
    bool previewIrFile(const QString& path) const;
    // At most 1 s of the cabinet's impulse response; none when it cannot be read.
    void cabinetSamples(const QString& id, SamplesAnswer done, QObject* context) const;

    const TavrixCabinetIrManager& cabinets() const { return *cabinets_; }
    // The engine library the analysis workers open (the bridge's, else the default).
    QString libraryPath() const;

private:
    BridgeSource bridge_;
    std::shared_ptr<const TavrixCabinetIrManager> cabinets_;
};

}  // namespace tavrix
