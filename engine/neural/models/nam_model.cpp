/*
 * Adapts a core nam::DSP to the engine's model interface. load reads the metadata, builds the DSP,
 * checks its channel counts, applies the scale and prepares it, in that order; process then feeds
 * it mono audio in pieces. maxBlockFrames_ ties the two together: it is the size last prepared,
 * and process does nothing until it is set.
 */
#include "neural/models/nam_model.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "neural/nam/activations.h"
#include "neural/nam/model_file.h"
#include "neural/nam/slimmable_model.h"

namespace VazevaReviv {

NAMModel::NAMModel() { nam::activations::enableFastTanh(); }

NAMModel::~NAMModel() = default;

void NAMModel::load(const ModelLoadSettings& settings, const Json& file) {
    setSettings(&settings);
    setRigInputLevelDbu(settings.inputLevelDbu);
    scale_ = settings.initialScale;
    readNamMetadata(*this, file);
    // setMaxBlockFrames ignores sizes below 1, so without this check the model would load
    // unprepared and process would leave the output unwritten.
    if (settings.maxBlockFrames < 1) {
        throw std::runtime_error("The largest block must be at least 1 frame, not " +
                                 std::to_string(settings.maxBlockFrames));
    }
    nam::WarmUpOnPrepareScope scope(false);
    dsp_ = nam::createDspFromJson(file);
    // process hands the core model one input and one output channel.
    if (dsp_->inputChannels() != 1 || dsp_->outputChannels() != 1) {
        // The text is built before the reset because it reads the counts from the DSP.
        const std::string counts = std::to_string(dsp_->inputChannels()) + " inputs and " +
                                   std::to_string(dsp_->outputChannels()) + " outputs";
        dsp_.reset();
        throw std::runtime_error("The model has " + counts + "; only models with one input and one output can play");
    }
    if (auto* slimmable = dynamic_cast<nam::SlimmableModel*>(dsp_.get())) {
        scalable_ = true;
        // Clamped as in setScale, so scale() reports the size really applied.
        scale_ = static_cast<float>(nam::clampedSize(static_cast<double>(scale_)));
        slimmable->setSize(static_cast<double>(scale_));
    }
    setMaxBlockFrames(settings.maxBlockFrames);
    dsp_->setWarmUpOnPrepare(true);
}

// Comparing after clamping means 1.5 following 1.0 causes no second resize.
void NAMModel::setScale(float value) {
    if (!scalable_) return;
    const float clamped = static_cast<float>(nam::clampedSize(static_cast<double>(value)));
    if (clamped == scale_) return;
    scale_ = clamped;
    if (dsp_) dynamic_cast<nam::SlimmableModel&>(*dsp_).setSize(static_cast<double>(clamped));
}

void NAMModel::setMaxBlockFrames(int32_t frames) {
    if (!dsp_ || frames < 1 || frames == maxBlockFrames_) return;
    dsp_->prepare(dsp_->expectedSampleRate(), frames);
    // Stored only after prepare returns, so a preparation that throws leaves the old limit.
    maxBlockFrames_ = frames;
}

int32_t NAMModel::warmUpSampleCount() const { return dsp_ ? dsp_->warmUpSampleCount() : -1; }

void NAMModel::process(const float* input, float* output, size_t frames) {
    if (!dsp_ || maxBlockFrames_ < 1) return;
    // Never more than the core model was prepared for, whatever the caller hands over.
    while (frames > 0) {
        // With 128 prepared, 300 frames run as 128, 128 and 44.
        const int32_t n = static_cast<int32_t>(std::min(frames, static_cast<size_t>(maxBlockFrames_)));
        const float* in[1] = {input};
        float* out[1] = {output};
        dsp_->process(in, out, n);
        input += n;
        output += n;
        frames -= static_cast<size_t>(n);
    }
}

void NAMModel::warmUp() {
    if (dsp_) dsp_->warmUp();
}

}  // namespace VazevaReviv
