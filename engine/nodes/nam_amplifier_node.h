#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "nodes/amp_model_slot.h"
#include "core/audio_node.h"
#include "dsp/dsp_primitives.h"
#include "platform/audio_thread_log.h"

namespace tavrix::dsp::nodes {

// The amp of the rig (node 4): preamp gain with per-model level compensation, a neural amp model,
// the model's EQ, a bass/mid/treble tone stack and an output level. Mono: reads channel 0, writes
// channels 0 and 1.
//
// Models are loaded on the control thread into an AmpModelSlot and handed over through one pending
// pointer; the audio thread crossfades the new slot in over 30 ms and parks the slot it replaces in
// one of four retire pointers, which the control thread frees before its next load. Nothing is
// allocated or freed on the audio thread.
class NamAmplifierNode final : public IAudioNode {
public:
    NamAmplifierNode();
    ~NamAmplifierNode() override;
    NamAmplifierNode(const NamAmplifierNode&) = delete;
    NamAmplifierNode& operator=(const NamAmplifierNode&) = delete;

    // [control thread] While the audio thread does not run the node: sizes buffers, designs the
    // tone stack and loads the selected model (user file, else the selected built-in model).
    void prepare(const AudioConfig& config) override;
    // [audio thread]
    void process(AudioBufferView& view) override;
    const char* name() const override { return "NAMAmplifier"; }
    bool keepsTailWhenBypassed() const override { return false; }

    // [audio thread] Parameter target 4.
    void setOutputGain(float linear);
    void setBassDb(float db);
    void setMidDb(float db);
    void setTrebleDb(float db);
    void setPreampGainDb(float db);

    // [control thread] Selections; they load nothing until prepare or reloadPendingModel.
    void selectBuiltinModel(int32_t id);
    void selectUserModelFile(const std::filesystem::path& path, bool cabinetIncluded);
    bool hasPendingSelection() const;
    // Loads the pending selection and publishes it to the audio thread; false when nothing was
    // pending, the node was never prepared or a user file failed (which is then remembered).
    bool reloadPendingModel();
    bool userModelFailed() const;

    // [control thread] Loaders; never null, a failed load gives a slot that is not loaded.
    std::unique_ptr<AmpModelSlot> loadUserModelSlot(const std::filesystem::path& path, bool cabinetIncluded,
                                                    const AudioConfig& config);
    std::unique_ptr<AmpModelSlot> loadBuiltinModelSlot(int32_t id, const AudioConfig& config);
    void publishCurrentInfo(const AmpModelSlot& slot);
    void freeRetiredSlots();
    // Only while the audio thread does not run the node.
    void releaseAllModels();

    // [control thread] The slot most recently published (what the exports report).
    bool currentLoaded() const { return currentLoaded_; }
    float currentRecommendedOutputDb() const { return currentRecommendedOutputDb_; }
    int32_t currentModelId() const { return currentModelId_; }
    bool currentIsUserFile() const { return currentIsUserFile_; }
    const std::filesystem::path& currentUserPath() const { return currentUserPath_; }
    bool currentCabinetIncluded() const { return currentCabinetIncluded_; }
    // False without a loaded model; the user file's flag; else the built-in row's cabinet mode.
    bool currentModelBypassesCabinet() const;
    int32_t selectedModelId() const { return selectedModelId_; }
    const std::filesystem::path& selectedUserPath() const { return selectedUserPath_; }
    const std::filesystem::path& failedUserPath() const { return failedUserPath_; }

    // Level compensation of a model for a preamp gain in dB, as a linear factor.
    static float levelCompensation(int32_t modelId, float gainDb);
    // Paths compare element by element, with "\" and "/" both separating elements.
    static bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

    // [any thread] For tests: slots parked for the control thread, and the pending slot.
    int retiredSlotCount() const;
    bool hasPendingSlot() const { return pending_.load() != nullptr; }
    // [control thread] For tests: parks a slot in the first free retire pointer (false when full).
    bool parkRetiredSlot(std::unique_ptr<AmpModelSlot> slot);

private:
    void updateToneStack();
    // Stores slot in the first free retire pointer (compare-and-swap from null); false when full.
    bool park(AmpModelSlot* slot);
    void retire(AmpModelSlot* slot);

    AmpModelSlot* current_ = nullptr;
    bool prepared_ = false;  // control thread's view of "current is not null"
    AmpModelSlot* incoming_ = nullptr;
    int32_t crossfadeCount_ = 0;
    std::atomic<AmpModelSlot*> pending_{nullptr};
    std::array<std::atomic<AmpModelSlot*>, 4> retired_{};
    tavrix::platform::AudioThreadLog::Use logWriter_;  // writes the block lines
    AudioConfig config_{};

    bool currentLoaded_ = false;
    float currentRecommendedOutputDb_ = 0.0f;
    int32_t currentModelId_ = 0;
    int32_t selectedModelId_ = 0;
    std::filesystem::path selectedUserPath_;
    bool selectedCabinetIncluded_ = false;
    std::filesystem::path failedUserPath_;
    bool currentIsUserFile_ = false;
    std::filesystem::path currentUserPath_;
    bool currentCabinetIncluded_ = false;

    float outputGain_ = 1.0f;
    LinearRamp outputRamp_;
    float preampGainDb_ = 0.0f;
    LinearRamp preampRamp_;
    std::vector<float> preampDbPerSample_;
    float appliedBassDb_ = 0.0f, appliedMidDb_ = 0.0f, appliedTrebleDb_ = 0.0f;
    Biquad bassFilter_, midFilter_, trebleFilter_;
    LinearRamp bassRamp_, midRamp_, trebleRamp_;
    std::vector<float> modelInput_;
    std::vector<float> mixed_;
    int32_t maxFrames_ = 0;
    int64_t blockCounter_ = 0;
    float sampleRate_ = 48000.0f;
};

}  // namespace tavrix::dsp::nodes
