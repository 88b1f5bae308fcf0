#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// The engine-facing model interface. Every amp model the engine plays is one NeuralModel; the
// loader (model_loader.h) picks the implementation for a file.
namespace VazevaReviv {

using Json = nlohmann::json;

// What the amp node hands to the loader. Every model keeps a pointer to it (except the models of
// Keras-style files), so the owner keeps it alive and unchanged as long as the model exists.
struct ModelLoadSettings {
    int32_t lstmLoadMode = 0;         // Keras-style files: 0 tries the run-time-sized LSTM first
    int32_t waveNetLoadMode = 0;      // .nam files: 2 sends every non-container file to the model core
    int32_t compositeWarmUpMode = 0;  // containers: 1 warms a submodel when it becomes active
    float inputLevelDbu = 12.0f;
    int32_t maxBlockFrames = 128;
    float initialScale = 1.0f;
    int32_t sampleRate = 48000;
};

// Implementation kinds answered by implementationKind().
enum ImplementationKind : int32_t { kOwnImplementation = 0, kLayerLibrary = 1, kModelCore = 2 };

class NeuralModel {
public:
    NeuralModel() = default;
    NeuralModel(const NeuralModel&) = delete;
    NeuralModel& operator=(const NeuralModel&) = delete;
    virtual ~NeuralModel() = default;

    // [any thread] Queries; the base answers describe a plain, non-scalable model.
    virtual int32_t implementationKind() const { return kOwnImplementation; }
    virtual bool isScalable() const { return false; }
    virtual float scale() const { return 1.0f; }
    virtual bool isScaleReady(float) const { return true; }
    // [control thread]
    virtual void setScale(float) {}
    virtual bool isFixedSize() const { return false; }
    // [control thread] Never while the model is processing.
    virtual void setMaxBlockFrames(int32_t) {}
    virtual void setRigInputLevelDbu(float dbu) { rigInputLevelDbu_ = dbu; }
    virtual float rigInputLevelDbu() const { return rigInputLevelDbu_; }
    virtual float inputLevelCorrectionDb() const { return rigInputLevelDbu_ - modelInputLevelDbu_; }
    virtual float recommendedOutputDb() const { return -18.0f - loudness_; }
    virtual float sampleRate() const { return sampleRate_; }
    virtual int32_t warmUpSampleCount() const { return -1; }
    virtual std::string modelVersion() const { return modelVersion_; }
    // The value of the first metadata entry whose key equals key byte for byte; empty when none.
    virtual std::string metadataValue(const std::string& key) const;
    // [audio thread once published] Mono block: frames input samples to frames output samples.
    virtual void process(const float* input, float* output, size_t frames) {}
    // [control thread]
    virtual void warmUp() {}

    // [control thread] Loader bookkeeping.
    void setSettings(const ModelLoadSettings* settings) { settings_ = settings; }
    const ModelLoadSettings* settings() const { return settings_; }
    bool warmedUp() const { return warmedUp_; }
    void setWarmedUp(bool value) { warmedUp_ = value; }
    float modelInputLevelDbu() const { return modelInputLevelDbu_; }
    float modelOutputLevelDbu() const { return modelOutputLevelDbu_; }
    float loudness() const { return loudness_; }
    const std::vector<std::pair<std::string, std::string>>& metadata() const { return metadata_; }

protected:
    float rigInputLevelDbu_ = 12.0f;
    float modelInputLevelDbu_ = 12.0f;
    float modelOutputLevelDbu_ = 12.0f;
    float loudness_ = -18.0f;
    float sampleRate_ = 48000.0f;
    std::string modelVersion_;
    std::vector<std::pair<std::string, std::string>> metadata_;
    const ModelLoadSettings* settings_ = nullptr;
    bool warmedUp_ = false;

    friend void readNamMetadata(NeuralModel& model, const Json& file);
    friend void readKerasMetadata(NeuralModel& model, const Json& file);
};

// Common base of every concrete model.
class NeuralModelImpl : public NeuralModel {
public:
    // [control thread] Runs process on totalFrames / blockFrames silent blocks of blockFrames.
    void warmUpWithSilence(int32_t totalFrames, int32_t blockFrames);
};

// Base of the engine's own implementations (run-time-sized and fixed-size models).
class InternalModel : public NeuralModelImpl {
public:
    // [control thread] Loading operations; errors leave as exceptions with English messages.
    virtual bool loadKerasJson(const Json&) { return false; }
    // Reads the NAM metadata, then loadNamConfig.
    virtual bool loadNamJson(const Json& file);
    virtual bool loadNamConfig(const Json& file) = 0;
};

// [control thread] Version, sample rate, metadata entries, loudness and levels of a .nam file.
// Raises for a sample rate outside the engine's range and for a weight that is not finite.
void readNamMetadata(NeuralModel& model, const Json& file);
// [control thread] "samplerate", "in_gain" and "out_gain" of a Keras-style file. Raises as
// readNamMetadata does.
void readKerasMetadata(NeuralModel& model, const Json& file);

}  // namespace VazevaReviv
