#pragma once
// The engine's audio driver on Windows: WASAPI capture to render through the engine's block
// callback on one audio thread, with device choice, reconnection, input channel selection, the
// tone-clone tap and the diagnostic log. Elsewhere it runs on the simulated Windows API.

#include "core/audio_driver.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavrix::dsp::platform::windows {

class WindowsAudioDriver final : public IAudioDriver {
public:
    WindowsAudioDriver();
    ~WindowsAudioDriver() override;
    WindowsAudioDriver(const WindowsAudioDriver&) = delete;
    WindowsAudioDriver& operator=(const WindowsAudioDriver&) = delete;

    // ---- IAudioDriver ----
    // [control thread] On a running driver: true at once, the callback in use is kept.
    bool start(const AudioConfig& requested, BlockCallback callback) override;
    // [control thread] Joins the audio thread and releases the devices; a no-op when stopped.
    void stop() override;
    // [any thread]
    bool isRunning() const override;
    // [any thread] 48000 / 128 / 2 until the first connect.
    AudioConfig actualConfig() const override;
    // [any thread]
    LatencyInfo latencyInfo() const override;
    // [any thread]
    const char* backendName() const override;

    // ---- Input channel ----
    // [control thread] Negative = automatic; takes effect from the next block.
    void setInputChannel(int32_t channel);
    // [any thread] The capture channel now feeding the engine, -1 when none or mono pass-through.
    int32_t activeInputChannel() const;
    // [any thread] Capture channels of the open device (at most 64), 0 before any connect.
    int32_t inputChannelCount() const;
    // [any thread] Channels of the open render device, 0 before any connect.
    int32_t outputChannelCount() const;
    // [control thread] Takes min(maxCount, input channels) peaks (exchange with 0).
    int32_t readInputLevels(float* levels, int32_t maxCount);

    // ---- Devices and back end (take effect at the next connect) ----
    // [any thread] "id\tname\t1|0\n" per active endpoint.
    std::wstring listCaptureDevices() const;
    std::wstring listRenderDevices() const;
    // [any thread] Registered ASIO driver names, one per line.
    static std::string listAsioDrivers();
    // [any thread] Always empty: this engine hosts no ASIO driver.
    std::string asioInfo() const;
    // [any thread] "__TAVRIX_WINDOWS_DEFAULT__".
    static const wchar_t* defaultDeviceSentinel();
    // [control thread]
    void setPreferredCaptureDeviceId(const std::wstring& id);
    void setPreferredRenderDeviceId(const std::wstring& id);
    void setPreferredDeviceName(const std::wstring& name);
    void setForceDefaultRenderDevice(bool force);
    void setAudioBackend(int32_t backend, const std::string& asioDriver, int32_t bufferSize);

    // ---- Stage Desk ----
    // [control thread] Decodes the app's block, hands it to the audio thread, keeps the return
    // inputs out of the automatic input choice and logs the configuration. Writers are serialised.
    void setStageConfig(const float* values, int32_t count);
    // [control thread] Per output channel the peak and the clip flag (1 or 0), each taken by
    // exchange with 0, for min(capacity, output channels); either array may be null.
    int32_t readStageMeters(float* levels, float* clips, int32_t capacity);
    // [any thread] The return inputs' peak, taken by exchange with 0.
    float takeStageReturnPeak();
    // [any thread] Click beats since the driver was made (-1 before the first), beat in the bar.
    int64_t stageClickBeatCount() const;
    int32_t stageClickBeatInBar() const;

    // [any thread] The interface sheet of the last good connect (TAB-separated), or empty.
    std::string stageInfo() const;

    // ---- Tone-clone capture ----
    // [control thread]
    bool startToneCapture(double seconds, int32_t referenceChannel);
    void cancelToneCapture();
    int32_t readToneCapture(int32_t which, float* destination, int32_t capacity) const;
    // [any thread] 0 idle, 1 recording, 2 done; out-parameters may be null.
    int32_t toneCaptureState(int32_t* position, int32_t* total, double* sampleRate) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrix::dsp::platform::windows
