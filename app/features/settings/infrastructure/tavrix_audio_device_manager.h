#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace tavrix {

class PreferenceStore;
class TavrixEngineBridge;

inline constexpr const char* kTavrixCaptureDeviceKey = "tavrix_preferred_capture_device_id";
inline constexpr const char* kTavrixRenderDeviceKey = "tavrix_preferred_render_device_id";
inline constexpr const char* kTavrixInputChannelKey = "tavrix_input_channel";
inline constexpr const char* kTavrixAudioBackendKey = "tavrix_audio_backend";
inline constexpr const char* kTavrixAsioDriverKey = "tavrix_asio_driver";
inline constexpr const char* kTavrixAsioBufferKey = "tavrix_asio_buffer";
inline constexpr const char* kTavrixAndroidInputKey = "tavrix_preferred_android_input_device_id";
inline constexpr const char* kTavrixAndroidOutputKey = "tavrix_preferred_android_output_device_id";

// 0 shared-mode WASAPI ("stable"), 1 ASIO, 2 exclusive-mode WASAPI ("rapid").
struct TavrixAudioBackendChoice {
    int backend = 0;
    int buffer = 0;
    QString driver;
};

struct TavrixAndroidAudioDevice {
    int id = 0;
    QString name;
};

struct TavrixAndroidDeviceIds {
    int inputDeviceId = 0;
    int outputDeviceId = 0;
};

// The saved audio-device choice in the preference store. Holds no state of its own; every call
// reads or writes the store. UI thread.
class TavrixAudioDeviceManager {
public:
    explicit TavrixAudioDeviceManager(std::shared_ptr<PreferenceStore> store);

    QString selectedCaptureId() const;
    QString selectedRenderId() const;
    int selectedInputChannel() const;  // -1 = automatic
    TavrixAudioBackendChoice audioBackend() const;
    void setSelectedCaptureId(const QString& id);
    void setSelectedRenderId(const QString& id);
    void setSelectedInputChannel(int channel);
    void saveAudioBackend(int backend, int buffer, const QString& driver);

    // Sends the saved back end, devices and channel to the engine and logs the choice; run once
    // while the engine is prepared, before audio starts.
    void applyPersistedSelection(TavrixEngineBridge& bridge) const;

    // The USB-audio channel of another platform: nothing answers it here, so the answer is always
    // input 0 and output 0, and the lists are empty.
    TavrixAndroidDeviceIds resolveAndroidDeviceIds() const;
    std::vector<TavrixAndroidAudioDevice> listAndroidInputDevices() const;
    std::vector<TavrixAndroidAudioDevice> listAndroidOutputDevices() const;
    int selectedAndroidInputId() const;
    int selectedAndroidOutputId() const;

    // "escolha salva: entrada=... saida=... canal=..." as logged by applyPersistedSelection.
    static QString selectionNote(const QString& captureId, const QString& renderId, int channel);

private:
    std::shared_ptr<PreferenceStore> store_;
};

}  // namespace tavrix
