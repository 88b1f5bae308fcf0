#pragma once

#include "tavrix_engine/tavrix_engine.h"

#include <QString>

#include <stdexcept>
#include <string>

namespace tavrix {

// The engine library could not be opened or an export is missing. The text is the platform's
// own (it names the file or the symbol).
class EngineBindingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exports the app binds, as (binding, export name). Types come from the engine's C header, so a
// signature that changes there fails to compile here.
#define TAVRIX_ENGINE_REQUIRED_EXPORTS(X)                                              \
    X(create, tavrix_engine_create)                                                    \
    X(destroy, tavrix_engine_destroy)                                                  \
    X(prepare, tavrix_engine_prepare)                                                  \
    X(startAudio, tavrix_engine_start_audio)                                           \
    X(stopAudio, tavrix_engine_stop_audio)                                             \
    X(enqueueParameter, tavrix_engine_enqueue_parameter)                               \
    X(setPresetLevelMatchingDb, tavrix_engine_set_preset_level_matching_db)            \
    X(setNodeState, tavrix_engine_set_node_state)                                      \
    X(rack80Mute, tavrix_engine_rack80_mute_tavrix_fx)                                 \
    X(setChainOrder, tavrix_engine_set_chain_order)                                    \
    X(morphPosition, tavrix_engine_morph_position)                                     \
    X(setTunerModeEnabled, tavrix_engine_set_tuner_mode_enabled)                       \
    X(tunerSnapshot, tavrix_engine_tuner_snapshot)                                     \
    X(selectNamModel, tavrix_engine_select_nam_model)                                  \
    X(reloadNamModelIfPending, tavrix_engine_reload_nam_model_if_pending)              \
    X(currentModelBypassesCabinet, tavrix_engine_current_model_bypasses_cabinet)       \
    X(selectDriveModel, tavrix_engine_select_drive_model)                              \
    X(loadCabinetIr, tavrix_engine_load_cabinet_ir)                                    \
    X(takeInputPeakHold, tavrix_engine_take_input_peak_hold)                           \
    X(takeOutputPeakHold, tavrix_engine_take_output_peak_hold)                         \
    X(isDryWetCaptureComplete, tavrix_engine_is_dry_wet_capture_complete)              \
    X(writeDryWetCapture, tavrix_engine_write_dry_wet_capture)                         \
    X(freeString, tavrix_engine_free_string)                                           \
    X(listCaptureDevices, tavrix_engine_list_capture_devices)                          \
    X(listRenderDevices, tavrix_engine_list_render_devices)                            \
    X(windowsDefaultDeviceSentinel, tavrix_engine_windows_default_device_sentinel)     \
    X(setPreferredCaptureDeviceId, tavrix_engine_set_preferred_capture_device_id)      \
    X(setPreferredRenderDeviceId, tavrix_engine_set_preferred_render_device_id)        \
    X(setAudioBackend, tavrix_engine_set_audio_backend)                                \
    X(setUsbDeviceIds, tavrix_engine_set_usb_device_ids)                               \
    X(asioCompiled, tavrix_engine_asio_compiled)                                       \
    X(listAsioDrivers, tavrix_engine_list_asio_drivers)                                \
    X(asioInfo, tavrix_engine_asio_info)                                               \
    X(asioOpenPanel, tavrix_engine_asio_open_panel)                                    \
    X(setInputChannel, tavrix_engine_set_input_channel)                                \
    X(getActiveInputChannel, tavrix_engine_get_active_input_channel)                   \
    X(getInputChannelCount, tavrix_engine_get_input_channel_count)                     \
    X(readInputLevels, tavrix_engine_read_input_levels)                                \
    X(stageSetConfig, tavrix_engine_stage_set_config)                                  \
    X(stageInfo, tavrix_engine_stage_info)                                             \
    X(stageReadMeters, tavrix_engine_stage_read_meters)                                \
    X(stageReturnPeak, tavrix_engine_stage_return_peak)                                \
    X(stageClickBeatCount, tavrix_engine_stage_click_beat_count)                       \
    X(stageClickBeatInBar, tavrix_engine_stage_click_beat_in_bar)                      \
    X(tmStart, tavrix_engine_tm_capture_start)                                         \
    X(tmState, tavrix_engine_tm_capture_state)                                         \
    X(tmRead, tavrix_engine_tm_capture_read)                                           \
    X(tmCancel, tavrix_engine_tm_capture_cancel)                                       \
    X(diagnosticLogPath, tavrix_engine_diagnostic_log_path)                            \
    X(logNote, tavrix_engine_log_note)                                                 \
    X(tmAnalyze, tavrix_tm_analyze)                                                    \
    X(tmResultOk, tavrix_tm_result_ok)                                                 \
    X(tmResultMessage, tavrix_tm_result_message)                                       \
    X(tmResultScalars, tavrix_tm_result_scalars)                                       \
    X(tmResultCurve, tavrix_tm_result_curve)                                           \
    X(tmResultFir, tavrix_tm_result_fir)                                               \
    X(tmResultFree, tavrix_tm_result_free)                                             \
    X(tmMergeIr, tavrix_tm_merge_ir)

// The effect-match export, bound by name like the others; its signature is written out here so the
// app builds against an engine header that does not declare it yet.
using TavrixEmAnalyzeFn = int (*)(const float* reference, int referenceLength, double referenceSampleRate,
                                  const float* own, int ownLength, double ownSampleRate, int live,
                                  const double* paramsIn, double* paramsOut, double* metricsOut, char* message,
                                  int messageCapacity);

// Probed before use; a library without them is still usable.
#define TAVRIX_ENGINE_OPTIONAL_EXPORTS(X)                                              \
    X(loadCabinetIrUtf8, tavrix_engine_load_cabinet_ir_utf8)                           \
    X(selectNamFile, tavrix_engine_select_nam_file)                                    \
    X(namUserModelFailed, tavrix_engine_nam_user_model_failed)

// The engine library of one thread of app logic: opened at the first use of any binding and never
// closed; each export bound by name at its own first use and kept. Not thread-safe: the UI thread
// and each analysis worker have their own (forThisThread).
class TavrixEngineLibrary {
public:
    // An empty path means the default: TAVRIX_ENGINE_DLL_PATH when set and not empty, else the
    // engine library beside the running executable.
    explicit TavrixEngineLibrary(QString path = {});
    TavrixEngineLibrary(const TavrixEngineLibrary&) = delete;
    TavrixEngineLibrary& operator=(const TavrixEngineLibrary&) = delete;

    static TavrixEngineLibrary& forThisThread();
    static QString defaultPath();
    static QString libraryFileName();

    // The path this instance opens (resolved on first use).
    QString path() const;
    bool isOpen() const { return handle_ != nullptr; }

    // Required export: the address, or EngineBindingError (also when the library cannot open).
    void* symbol(const char* name);
    // Optional export: the address or null; EngineBindingError only when the library cannot open.
    void* probe(const char* name);

#define TAVRIX_DECLARE_REQUIRED(field, name) decltype(&::name) field();
    TAVRIX_ENGINE_REQUIRED_EXPORTS(TAVRIX_DECLARE_REQUIRED)
#undef TAVRIX_DECLARE_REQUIRED

    // Null when the library lacks the export.
#define TAVRIX_DECLARE_OPTIONAL(field, name) decltype(&::name) field();
    TAVRIX_ENGINE_OPTIONAL_EXPORTS(TAVRIX_DECLARE_OPTIONAL)
#undef TAVRIX_DECLARE_OPTIONAL

    TavrixEmAnalyzeFn emAnalyze();

private:
    void* open();

    QString path_;
    void* handle_ = nullptr;

#define TAVRIX_DECLARE_SLOT(field, name) void* field##_ = nullptr;
    TAVRIX_ENGINE_REQUIRED_EXPORTS(TAVRIX_DECLARE_SLOT)
#undef TAVRIX_DECLARE_SLOT
#define TAVRIX_DECLARE_PROBE_SLOT(field, name) \
    void* field##_ = nullptr;                  \
    bool field##Probed_ = false;
    TAVRIX_ENGINE_OPTIONAL_EXPORTS(TAVRIX_DECLARE_PROBE_SLOT)
#undef TAVRIX_DECLARE_PROBE_SLOT
    void* emAnalyze_ = nullptr;
};

}  // namespace tavrix
