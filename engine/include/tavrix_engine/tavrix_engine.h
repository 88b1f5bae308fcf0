/* Tavrix engine: the C interface of the real-time guitar engine.
 *
 * Threads: every export runs on the caller's thread ("control thread"); the app calls them from
 * one thread. Exports marked "audio-safe" may be called while audio runs. Every export that takes
 * a handle accepts a null handle and answers 0, -1, false, an empty heap string or nothing.
 * Strings passed in are NUL-terminated UTF-8 unless stated; returned char* are heap copies that
 * the caller frees with tavrix_engine_free_string. No export throws.
 */
#ifndef TAVRIX_ENGINE_H
#define TAVRIX_ENGINE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(TAVRIX_ENGINE_BUILDING)
#    define TAVRIX_API __declspec(dllexport)
#  else
#    define TAVRIX_API __declspec(dllimport)
#  endif
#else
#  define TAVRIX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavrixEngineHandle TavrixEngineHandle;

typedef struct TunerSnapshot {
    float frequencyHz;
    float cents;
    int32_t noteIndex; /* 0 = C .. 11 = B, -1 before the first detection */
    int32_t octave;
    bool valid;
} TunerSnapshot;

typedef struct AudioDiagSnapshot {
    float inputRms;
    float inputPeak;
    float preRenderRms;
    float preRenderPeak;
    double sampleRate;
    int32_t blockFrames;
} AudioDiagSnapshot;

typedef struct LatencySnapshot {
    double lastMs;
    double averageMs;
    double maxMs;
    double loadPercent;
    int64_t blockCount;
} LatencySnapshot;

/* ---- Lifetime and audio ---- */
TAVRIX_API TavrixEngineHandle* tavrix_engine_create(void);
/* Stops audio (joins the audio thread) and frees everything. */
TAVRIX_API void tavrix_engine_destroy(TavrixEngineHandle* handle);
/* Stops a running driver, then prepares every node for the format. The dry/wet capture's buffers
   are zeroed beside it: process waits for them, the driver's blocks before they are ready are not
   captured. */
TAVRIX_API void tavrix_engine_prepare(TavrixEngineHandle* handle, double sampleRate, int blockSize, int channels);
TAVRIX_API bool tavrix_engine_start_audio(TavrixEngineHandle* handle);
TAVRIX_API void tavrix_engine_stop_audio(TavrixEngineHandle* handle);
/* Processes one block in place on the calling thread; does nothing while the driver runs. */
TAVRIX_API void tavrix_engine_process(TavrixEngineHandle* handle, float** channels, int channelCount, int frames);

/* ---- Parameters, states and order (audio-safe) ---- */
/* 0 when queued, -1 when the ring is full or the value is not finite. */
TAVRIX_API int tavrix_engine_enqueue_parameter(TavrixEngineHandle* handle, int target, int param, float value);
TAVRIX_API void tavrix_engine_set_preset_level_matching_db(TavrixEngineHandle* handle, float dB);
TAVRIX_API void tavrix_engine_set_node_state(TavrixEngineHandle* handle, int node, int state);
TAVRIX_API void tavrix_engine_rack80_mute_tavrix_fx(TavrixEngineHandle* handle, int mute);
TAVRIX_API void tavrix_engine_set_chain_order(TavrixEngineHandle* handle, const int* order, int count);
TAVRIX_API float tavrix_engine_morph_position(TavrixEngineHandle* handle);
TAVRIX_API void tavrix_engine_set_tuner_mode_enabled(TavrixEngineHandle* handle, bool enabled);
TAVRIX_API TunerSnapshot tavrix_engine_tuner_snapshot(TavrixEngineHandle* handle);

/* ---- Models, drive and cabinet (loads run on the calling thread) ---- */
TAVRIX_API void tavrix_engine_select_nam_model(TavrixEngineHandle* handle, int modelId);
TAVRIX_API void tavrix_engine_select_nam_file(TavrixEngineHandle* handle, const char* utf8Path, bool cabinetIncluded);
TAVRIX_API bool tavrix_engine_reload_nam_model_if_pending(TavrixEngineHandle* handle);
TAVRIX_API bool tavrix_engine_current_model_bypasses_cabinet(TavrixEngineHandle* handle);
TAVRIX_API bool tavrix_engine_nam_user_model_failed(TavrixEngineHandle* handle);
TAVRIX_API void tavrix_engine_set_nam_model_dir(TavrixEngineHandle* handle, const char* utf8Dir);
TAVRIX_API void tavrix_engine_select_drive_model(TavrixEngineHandle* handle, int model);
/* path in the process's file-system code page (UTF-8 on this system) */
TAVRIX_API bool tavrix_engine_load_cabinet_ir(TavrixEngineHandle* handle, const char* path);
TAVRIX_API bool tavrix_engine_load_cabinet_ir_utf8(TavrixEngineHandle* handle, const char* utf8Path);

/* ---- Meters and statistics (audio-safe) ---- */
TAVRIX_API float tavrix_engine_take_input_peak_hold(TavrixEngineHandle* handle);
TAVRIX_API float tavrix_engine_take_output_peak_hold(TavrixEngineHandle* handle);
TAVRIX_API AudioDiagSnapshot tavrix_engine_audio_diag_snapshot(TavrixEngineHandle* handle);
TAVRIX_API LatencySnapshot tavrix_engine_latency_snapshot(TavrixEngineHandle* handle);

/* ---- Dry/wet capture and strings ---- */
TAVRIX_API bool tavrix_engine_is_dry_wet_capture_complete(TavrixEngineHandle* handle);
TAVRIX_API bool tavrix_engine_write_dry_wet_capture(TavrixEngineHandle* handle, const char* dryPath, const char* wetPath);
TAVRIX_API void tavrix_engine_free_string(const char* text);

/* ---- Devices and audio back end (take effect at the driver's next connect) ---- */
TAVRIX_API char* tavrix_engine_list_capture_devices(TavrixEngineHandle* handle);
TAVRIX_API char* tavrix_engine_list_render_devices(TavrixEngineHandle* handle);
/* Static text; never freed by the caller. */
TAVRIX_API const char* tavrix_engine_windows_default_device_sentinel(void);
TAVRIX_API void tavrix_engine_set_preferred_capture_device_id(TavrixEngineHandle* handle, const char* utf8Id);
TAVRIX_API void tavrix_engine_set_preferred_render_device_id(TavrixEngineHandle* handle, const char* utf8Id);
TAVRIX_API void tavrix_engine_set_preferred_windows_audio_device_name(TavrixEngineHandle* handle, const char* utf8Name);
TAVRIX_API void tavrix_engine_set_force_default_render_device(TavrixEngineHandle* handle, int force);
TAVRIX_API void tavrix_engine_set_audio_backend(TavrixEngineHandle* handle, int backend, const char* asioDriver, int bufferSize);
TAVRIX_API void tavrix_engine_set_input_channel(TavrixEngineHandle* handle, int channel);
TAVRIX_API int tavrix_engine_get_active_input_channel(TavrixEngineHandle* handle);
TAVRIX_API int tavrix_engine_get_input_channel_count(TavrixEngineHandle* handle);
TAVRIX_API int tavrix_engine_get_output_channel_count(TavrixEngineHandle* handle);
TAVRIX_API int tavrix_engine_read_input_levels(TavrixEngineHandle* handle, float* levels, int maxCount);
TAVRIX_API char* tavrix_engine_list_asio_drivers(void);
TAVRIX_API char* tavrix_engine_asio_info(TavrixEngineHandle* handle);
TAVRIX_API int tavrix_engine_asio_compiled(void);
TAVRIX_API void tavrix_engine_asio_open_panel(TavrixEngineHandle* handle);
TAVRIX_API void tavrix_engine_set_usb_device_ids(TavrixEngineHandle* handle, int vendorId, int productId);

/* ---- Stage Desk router ---- */
TAVRIX_API void tavrix_engine_stage_set_config(TavrixEngineHandle* handle, const float* values, int count);
TAVRIX_API int tavrix_engine_stage_read_meters(TavrixEngineHandle* handle, float* levels, float* clips, int maxCount);
TAVRIX_API float tavrix_engine_stage_return_peak(TavrixEngineHandle* handle);
TAVRIX_API int64_t tavrix_engine_stage_click_beat_count(TavrixEngineHandle* handle);
TAVRIX_API int tavrix_engine_stage_click_beat_in_bar(TavrixEngineHandle* handle);
TAVRIX_API char* tavrix_engine_stage_info(TavrixEngineHandle* handle);

/* ---- Tone-clone capture tap ---- */
TAVRIX_API int tavrix_engine_tm_capture_start(TavrixEngineHandle* handle, double seconds, int referenceChannel);
TAVRIX_API int tavrix_engine_tm_capture_state(TavrixEngineHandle* handle, int* position, int* total, double* sampleRate);
TAVRIX_API int tavrix_engine_tm_capture_read(TavrixEngineHandle* handle, int which, float* dst, int maxCount);
TAVRIX_API void tavrix_engine_tm_capture_cancel(TavrixEngineHandle* handle);

/* ---- Diagnostic log ---- */
TAVRIX_API char* tavrix_engine_diagnostic_log_path(void);
TAVRIX_API void tavrix_engine_log_note(const char* text);

/* ---- Tone match (no handle; any thread, several calls at once) ----
 * tavrix_tm_analyze returns a result on success and on every failure (null only when not even the
 * record can be allocated); read it with the accessors, then free it once. Every accessor accepts
 * a null result and answers 0 or an empty text. Curves 0..6: frequencies, reference level,
 * own level, requested correction, filter response, coverage weights, coherence (live only).
 * A recording holding a sample that is not finite is refused before any analysis. */
typedef struct TavrixToneMatchResult TavrixToneMatchResult;
TAVRIX_API TavrixToneMatchResult* tavrix_tm_analyze(const float* reference, int referenceLength, double referenceSampleRate,
                                                    const float* own, int ownLength, double ownSampleRate,
                                                    double sampleRate, int smoothing, double amount, int live);
TAVRIX_API int tavrix_tm_result_ok(const TavrixToneMatchResult* result);
/* UTF-8, owned by the result and valid until it is freed. */
TAVRIX_API const char* tavrix_tm_result_message(const TavrixToneMatchResult* result);
TAVRIX_API int tavrix_tm_result_scalars(const TavrixToneMatchResult* result, double* out, int maxCount);
TAVRIX_API int tavrix_tm_result_curve(const TavrixToneMatchResult* result, int curve, float* out, int maxCount);
TAVRIX_API int tavrix_tm_result_fir(const TavrixToneMatchResult* result, float* out, int maxCount);
TAVRIX_API void tavrix_tm_result_free(TavrixToneMatchResult* result);
/* Convolves the filter into the impulse response, keeps at most min(outCapacity, 8192) samples
 * and writes the energy cut off (dB) to tailDb when not null; returns the samples written, 0 on
 * bad arguments (out and tailDb untouched). Without ir the taps are copied as they are. */
TAVRIX_API int tavrix_tm_merge_ir(const float* ir, int irLength, const float* fir, int firLength, float* out,
                                  int outCapacity, double* tailDb);

/* ---- Effect match (no handle; any thread, several calls at once; shares nothing with audio)
 * Fits delay, chorus and reverb settings so that the own recording resembles the reference.
 * paramsIn/paramsOut: 21 doubles (delay on, time ms, feedback %, mix %, level dB, feedback high
 * cut Hz, feedback low cut Hz; chorus on, rate Hz, depth %, mix %, stereo width %, level dB;
 * reverb on, decay ms, pre-delay ms, mix %, level dB, damping %, high cut Hz, low cut Hz);
 * paramsIn may be null (defaults). metricsOut: 14 doubles. message: UTF-8, cut to
 * messageCapacity with a terminating 0. Every output may be null. Returns 1 when the analysis
 * ran to its end (also when it found nothing), 0 when it refused the input (also a recording
 * holding a sample that is not finite) or failed. */
TAVRIX_API int tavrix_em_analyze(const float* reference, int referenceLength, double referenceSampleRate,
                                 const float* own, int ownLength, double ownSampleRate, int live,
                                 const double* paramsIn, double* paramsOut, double* metricsOut,
                                 char* message, int messageCapacity);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIX_ENGINE_H */
