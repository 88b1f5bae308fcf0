/*
 * Plays mono audio through a neural amplifier model, with preamp gain before it and level
 * compensation, tone filters and output gain after it, and changes models while audio runs. The
 * control side loads a slot and leaves it in pending_; process takes it as incoming_, crossfades
 * to it from current_ and parks the old slot in a retire pointer. The next reload frees parked
 * slots, so process itself deletes nothing. Each atomic exchange also hands over ownership.
 * Preparing and releasing touch current_ and incoming_ directly, so process must not run
 * meanwhile.
 */
#include "nodes/nam_amplifier_node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "nodes/builtin_amp_models.h"
#include "nodes/nam_log_format.h"
#include "neural/models/model_loader.h"
#include "platform/audio_thread_log.h"
#include "platform/platform_services.h"

namespace tavrix::dsp::nodes {

namespace {

// Preamp gains in dB at which the curves below are given, in 6 dB steps. They must rise strictly,
// as levelCompensation divides by the gap between neighbours, and their ends match the clamp in
// setPreampGainDb.
constexpr float kCurveGains[15] = {-48, -42, -36, -30, -24, -18, -12, -6, 0, 6, 12, 18, 24, 30, 36};

// db[i] is the output correction in dB at preamp gain kCurveGains[i]: model 0 at +12 dB, index 10,
// is lowered by 8.6 dB.
struct CompensationCurve {
    int32_t modelId;
    float db[15];
};

// Each curve is 0 at index 8, the 0 dB gain, which agrees with the early return in
// levelCompensation. A model without a row gets no correction.
constexpr CompensationCurve kCurves[] = {
    {0, {2.4f, 2.4f, 2.4f, 2.4f, 2.3f, 2.3f, 2.2f, 1.6f, 0, -3.5f, -8.6f, -14.2f, -20.2f, -26.1f, -31.9f}},
    {17, {12, 12, 12, 12, 12, 12, 11.6f, 5.6f, 0, -5, -8.5f, -10.3f, -11.8f, -12.5f, -13}},
    {18, {12, 12, 12, 12, 12, 9.4f, 4.5f, 1.7f, 0, -1, -1.1f, -0.8f, -0.4f, -0.1f, -0.1f}},
    {19, {12, 12, 8.8f, 5.7f, 4.2f, 2.3f, 0.8f, 0.2f, 0, -0.1f, -0.2f, -0.2f, -0.2f, -0.2f, -0.2f}},
    {20, {8, 4.5f, 3, 2, 1.4f, 0.9f, 0.3f, 0, 0, 0, 0, 0, 0, 0, 0}},
    {22, {12, 12, 8.2f, 5.2f, 3.9f, 2.2f, 0.9f, 0.2f, 0, -0.1f, -0.2f, -0.2f, -0.2f, -0.2f, -0.3f}},
    {23, {12, 12, 12, 10, 7.5f, 4.8f, 2.4f, 1.1f, 0, -0.8f, -1.2f, -1.4f, -1.5f, -1.6f, -1.7f}},
};

// The crossfade's quarter turn, as the swap timing defines it.
constexpr float kHalfPi = 1.5707964f;

// Slot ownership can only be lost if the four retire pointers were full when a slot is retired,
// which the take rule prevents. Keep audio running in release; stop the test build.
void retireFailed() {
#ifdef TAVRIX_TEST_BUILD
    tavrix::platform::audioThreadLine("NamAmplifierNode: no free retire slot\n");
    // The process ends here, so the line is written now rather than lost with the writer thread.
    tavrix::platform::AudioThreadLog::instance().flush();
    std::abort();
#endif
}

// In the path's own characters: a narrow form would go through the code page, which on Windows
// throws for characters outside it.
std::filesystem::path::string_type genericText(const std::filesystem::path& p) {
    using Char = std::filesystem::path::value_type;
    std::filesystem::path::string_type s = p.native();
    std::replace(s.begin(), s.end(), static_cast<Char>('\\'), static_cast<Char>('/'));
    return s;
}

}  // namespace

// Gives the ramps lengths for 48 kHz so that the setters have something to act on before prepare,
// which resets all five for the configured rate.
NamAmplifierNode::NamAmplifierNode() {
    outputRamp_.reset(1.0f, rampLengthFor(48000.0, 10.0f));
    preampRamp_.reset(0.0f, rampLengthFor(48000.0, 30.0f));
    bassRamp_.reset(0.0f, rampLengthFor(48000.0, 15.0f));
    midRamp_.reset(0.0f, rampLengthFor(48000.0, 15.0f));
    trebleRamp_.reset(0.0f, rampLengthFor(48000.0, 15.0f));
}

// Deletes the playing model as well, so process must have stopped for good.
NamAmplifierNode::~NamAmplifierNode() { releaseAllModels(); }

// Linear factor for the model's output at a preamp gain of g dB, interpolated in dB between the
// two nearest points. Model 17 at 9 dB lies halfway between -5 and -8.5, so it gets -6.75 dB, a
// factor of about 0.46.
float NamAmplifierNode::levelCompensation(int32_t modelId, float g) {
    if (g == 0.0f) return 1.0f;
    const CompensationCurve* curve = nullptr;
    for (const auto& c : kCurves) {
        if (c.modelId == modelId) curve = &c;
    }
    if (!curve) return 1.0f;  // a flat 0 dB curve
    float value;
    // Outside the table the curve stays flat at its first or last value rather than being
    // extended.
    if (g <= kCurveGains[0]) {
        value = curve->db[0];
    } else if (g > kCurveGains[14]) {
        value = curve->db[14];
    } else {
        // Finds the first point not below g. k stops at 14 at the latest, so the lookup stays
        // inside the table even when g is NaN.
        int k = 1;
        while (k < 14 && !(g <= kCurveGains[k])) ++k;
        const float t = (g - kCurveGains[k - 1]) / (kCurveGains[k] - kCurveGains[k - 1]);
        value = curve->db[k - 1] + (curve->db[k] - curve->db[k - 1]) * t;
    }
    return std::pow(10.0f, value / 20.0f);
}

// Compares text without touching the disk: a\\b and a/b match, but two names that reach one file
// through a link do not.
bool NamAmplifierNode::samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    return std::filesystem::path(genericText(a)) == std::filesystem::path(genericText(b));
}

void NamAmplifierNode::prepare(const AudioConfig& config) {
    // Upper bound for the frames process handles per block. The buffers below are sized from it,
    // so a longer view cannot overrun them.
    maxFrames_ = std::max(config.blockFrames, 0);
    sampleRate_ = static_cast<float>(config.sampleRate);
    outputRamp_.reset(outputGain_, rampLengthFor(config.sampleRate, 10.0f));
    preampRamp_.reset(preampGainDb_, rampLengthFor(config.sampleRate, 30.0f));
    const size_t frames = static_cast<size_t>(maxFrames_);
    modelInput_.assign(frames, 0.0f);
    preampDbPerSample_.assign(frames, 0.0f);
    mixed_.assign(frames, 0.0f);
    // Set before updateToneStack, because corner frequencies in hertz need the sample rate to
    // become coefficients.
    for (Biquad* f : {&bassFilter_, &midFilter_, &trebleFilter_}) f->sampleRate = sampleRate_;
    bassRamp_.reset(appliedBassDb_, rampLengthFor(config.sampleRate, 15.0f));
    midRamp_.reset(appliedMidDb_, rampLengthFor(config.sampleRate, 15.0f));
    trebleRamp_.reset(appliedTrebleDb_, rampLengthFor(config.sampleRate, 15.0f));
    updateToneStack();
    for (Biquad* f : {&bassFilter_, &midFilter_, &trebleFilter_}) f->resetState();
    config_ = config;
    // Old slots were sized for the previous configuration, so they go before a new one is loaded.
    releaseAllModels();

    if (!selectedUserPath_.empty()) {
        std::unique_ptr<AmpModelSlot> slot = loadUserModelSlot(selectedUserPath_, selectedCabinetIncluded_, config);
        if (slot->loaded) {
            publishCurrentInfo(*slot);
            current_ = slot.release();
            prepared_ = true;
            return;
        }
        // A user file that fails here falls back to the selected built-in model.
    }
    // The user path stays selected and is not marked failed here. Unless an earlier reload marked
    // it, hasPendingSelection therefore stays true and the next reload tries the file again.
    std::unique_ptr<AmpModelSlot> slot = loadBuiltinModelSlot(selectedModelId_, config);
    publishCurrentInfo(*slot);
    // The slot is installed even if it did not load; process then passes audio through until a
    // loaded one arrives.
    current_ = slot.release();
    prepared_ = true;
}

// Designs from the applied values, not the ramps, so whoever changes those values has to call this
// afterwards.
void NamAmplifierNode::updateToneStack() {
    bassFilter_.design(Biquad::LowShelf, 100.0f, 0.707f, appliedBassDb_);
    midFilter_.design(Biquad::Peak, 700.0f, 0.8f, appliedMidDb_);
    trebleFilter_.design(Biquad::HighShelf, 3000.0f, 0.707f, appliedTrebleDb_);
}

void NamAmplifierNode::setOutputGain(float linear) {
    // Kept beside the ramp so that prepare can restart the ramp with this gain.
    outputGain_ = linear;
    outputRamp_.setTarget(linear);
}

// The tone setters move ramp targets only; process copies the ramped values into the applied ones
// and redesigns the filters.
void NamAmplifierNode::setBassDb(float db) { bassRamp_.setTarget(db); }
void NamAmplifierNode::setMidDb(float db) { midRamp_.setTarget(db); }
void NamAmplifierNode::setTrebleDb(float db) { trebleRamp_.setTarget(db); }

void NamAmplifierNode::setPreampGainDb(float db) {
    // Holds the gain within the compensation table: a request for 40 dB becomes 36.
    const float v = std::min(std::max(db, -48.0f), 36.0f);
    preampGainDb_ = v;
    preampRamp_.setTarget(v);
}

bool NamAmplifierNode::park(AmpModelSlot* slot) {
    for (auto& r : retired_) {
        // Renewed for each pointer, because a failed exchange overwrites it with the value it
        // found. Exchanging only from null keeps a slot that is already parked from being
        // overwritten and lost.
        AmpModelSlot* expected = nullptr;
        if (r.compare_exchange_strong(expected, slot)) return true;
    }
    return false;
}

void NamAmplifierNode::retire(AmpModelSlot* slot) {
    // Null is accepted, as there is no previous slot when the first model takes over.
    if (slot && !park(slot)) retireFailed();
}

bool NamAmplifierNode::parkRetiredSlot(std::unique_ptr<AmpModelSlot> slot) {
    if (!park(slot.get())) return false;
    // Ownership is given up only once a pointer holds the slot; if none was free, the slot is
    // deleted as the parameter goes out of scope.
    slot.release();
    return true;
}

int NamAmplifierNode::retiredSlotCount() const {
    int n = 0;
    for (const auto& r : retired_) n += r.load() != nullptr ? 1 : 0;
    return n;
}

// Works in place and in mono: channel 0 is the input, and the result goes to channels 0 and 1,
// with further channels left as they are. Without input n is 0, but a waiting model can still be
// taken.
void NamAmplifierNode::process(AudioBufferView& view) {
    const bool hasInput = view.channels != nullptr && view.channelCount >= 1;
    const int32_t n = hasInput ? std::max(0, std::min(view.frameCount, maxFrames_)) : 0;

    // 1. Take a pending slot only when idle and a retire pointer is free.
    if (incoming_ == nullptr) {
        bool freeRetire = false;
        // Each slot taken leads to one retirement, of the old model or of the slot itself if it
        // did not load. While all the pointers are full, the new slot waits in pending_ until a
        // reload empties them.
        for (const auto& r : retired_) freeRetire = freeRetire || r.load() == nullptr;
        if (freeRetire) {
            incoming_ = pending_.exchange(nullptr);
            if (incoming_) crossfadeCount_ = 0;
        }
    }

    // 2. Without a playing model a loaded slot takes over at once; the block passes unchanged.
    if (current_ == nullptr || !current_->loaded) {
        // There is no model sound to fade from, so the crossfade is skipped. The new model is
        // first heard in the next block, and gain and tone ramps do not advance on this path.
        if (incoming_ != nullptr) {
            if (incoming_->loaded) {
                AmpModelSlot* previous = current_;
                current_ = incoming_;
                retire(previous);
            } else {
                retire(incoming_);
            }
            incoming_ = nullptr;
        }
        return;
    }

    // 3. Preamp gain. A settled ramp gives its target for every frame: one factor for the block.
    const float* x = hasInput ? view.channels[0] : nullptr;
    // Fixed for the whole block, since step 7 may clear incoming_ while the log line still reports
    // that this block was a crossfade.
    const bool crossfading = incoming_ != nullptr && incoming_->loaded;
    const bool preampSteady = preampRamp_.settled();
    if (preampSteady) {
        const float g = preampRamp_.target;
        const float factor = std::pow(10.0f, g / 20.0f);
        for (int32_t i = 0; i < n; ++i) {
            const float in = g == 0.0f ? x[i] : x[i] * factor;
            modelInput_[static_cast<size_t>(i)] = std::isfinite(in) ? in : 0.0f;
        }
        // Only the general loop in step 5 reads the gain per sample, and with a steady gain it
        // runs just for crossfades.
        if (crossfading) std::fill(preampDbPerSample_.begin(), preampDbPerSample_.begin() + n, g);
    }
    // The starting pair must agree: 0 dB is a factor of 1, so a ramp beginning at 0 needs no pow.
    float factorDb = 0.0f, factor = 1.0f;  // the factor is recomputed only when the gain moves
    for (int32_t i = 0; i < (preampSteady ? 0 : n); ++i) {
        const float g = preampRamp_.next();
        preampDbPerSample_[static_cast<size_t>(i)] = g;
        if (g != factorDb) {
            factorDb = g;
            factor = std::pow(10.0f, g / 20.0f);
        }
        // A NaN or infinity would stay in a recurrent model's state and silence it for good.
        const float in = g == 0.0f ? x[i] : x[i] * factor;
        modelInput_[static_cast<size_t>(i)] = std::isfinite(in) ? in : 0.0f;
    }

    // 4. Models.
    const int64_t t0 = platform::monotonicNanos();
    current_->run(modelInput_.data(), n);
    // Both models get the same input, so a crossfading block carries the cost of two, and the time
    // measured here includes both.
    if (crossfading) incoming_->run(modelInput_.data(), n);
    const int64_t t1 = platform::monotonicNanos();

    // 5-6. Level compensation and the equal-power crossfade.
    const int32_t L = static_cast<int32_t>(sampleRate_ * 30.0f / 1000.0f);
    float lastGain = 0.0f, compCurrent = 1.0f, compIncoming = 1.0f;
    // Common case: one gain and one model need a single compensation factor for the block.
    if (preampSteady && !crossfading && n > 0) {
        compCurrent = levelCompensation(current_->modelId, preampRamp_.target);
        const float* y = current_->output.data();
        for (int32_t i = 0; i < n; ++i) mixed_[static_cast<size_t>(i)] = compCurrent * y[i];
    }
    for (int32_t i = 0; i < (preampSteady && !crossfading ? 0 : n); ++i) {
        const float g = preampDbPerSample_[static_cast<size_t>(i)];
        // The lookup and its pow are repeated only when the gain changes; i == 0 forces the first
        // one, as lastGain holds nothing yet. Each model has its own curve, so the fade mixes
        // levels that are already corrected.
        if (i == 0 || g != lastGain) {
            compCurrent = levelCompensation(current_->modelId, g);
            if (crossfading) compIncoming = levelCompensation(incoming_->modelId, g);
            lastGain = g;
        }
        float y = compCurrent * current_->output[static_cast<size_t>(i)];
        if (crossfading) {
            const float t = L < 1 ? 1.0f : static_cast<float>(crossfadeCount_) / static_cast<float>(L);
            // Cosine and sine keep the summed power constant: halfway both are about 0.707, whose
            // squares add up to 1. A length below one frame goes straight to the new model.
            const float theta = std::min(t, 1.0f) * kHalfPi;
            y = std::cos(theta) * y + std::sin(theta) * compIncoming * incoming_->output[static_cast<size_t>(i)];
            // Stops at L, so frames left in the block after the fade play the new model alone.
            if (crossfadeCount_ < L) ++crossfadeCount_;
        }
        mixed_[static_cast<size_t>(i)] = y;
    }

    // 7-8. Non-finite flag, end of the crossfade, retiring a slot that did not load.
    const bool nonFinite = current_->nonFiniteSeen || (crossfading && incoming_->nonFiniteSeen);
    if (crossfading && crossfadeCount_ >= L) {
        AmpModelSlot* previous = current_;
        current_ = incoming_;
        incoming_ = nullptr;
        retire(previous);
    } else if (incoming_ != nullptr && !incoming_->loaded) {
        retire(incoming_);
        incoming_ = nullptr;
    }

    // 9. Level of the model output, for the log line only.
    const bool logDue = nonFinite || (blockCounter_ + 1) % 40 == 0;
    float sumSquares = 0.0f, peak = 0.0f;
    for (int32_t i = 0; i < (logDue ? n : 0); ++i) {
        const float v = mixed_[static_cast<size_t>(i)];
        sumSquares += v * v;
        peak = std::max(peak, std::fabs(v));
    }
    const float rms = n > 0 ? std::sqrt(sumSquares / static_cast<float>(n)) : 0.0f;

    // 10. Tone stack, redesigned at most once per block; settled ramps stay where they are.
    const bool toneSettled = bassRamp_.settled() && midRamp_.settled() && trebleRamp_.settled();
    // The ramps advance by frame, but the filters see only the value reached at the end of the
    // block.
    for (int32_t i = 0; i < (toneSettled ? 0 : n); ++i) {
        bassRamp_.next();
        midRamp_.next();
        trebleRamp_.next();
    }
    // Redesigns only when a value has moved: a 15 ms ramp at 48 kHz is 720 frames, so blocks of 64
    // need 12 redesigns.
    if (n >= 1 && (bassRamp_.current != appliedBassDb_ || midRamp_.current != appliedMidDb_ ||
                   trebleRamp_.current != appliedTrebleDb_)) {
        appliedBassDb_ = bassRamp_.current;
        appliedMidDb_ = midRamp_.current;
        appliedTrebleDb_ = trebleRamp_.current;
        updateToneStack();
    }

    // 11. Output. At 0 dB the three sections are designed as b0 = 1, b1 = a1, b2 = a2: they pass
    // their input within float rounding and are skipped, their memory following the signal.
    float* out0 = hasInput ? view.channels[0] : nullptr;
    float* out1 = hasInput && view.channelCount >= 2 ? view.channels[1] : nullptr;
    const bool flatTone = appliedBassDb_ == 0.0f && appliedMidDb_ == 0.0f && appliedTrebleDb_ == 0.0f;
    if (flatTone && outputRamp_.settled() && n > 0) {
        const float o = outputRamp_.target;
        float* v = mixed_.data();
        for (int32_t i = 0; i < n; ++i) {
            // Stored back because the filter memory below is filled from the last of these
            // samples.
            v[i] = sanitizeSample(v[i]);
            out0[i] = o * v[i];
        }
        if (out1) std::copy(out0, out0 + n, out1);
        // Leaves each section as if it had filtered the block at 0 dB, where output equals input.
        // When a tone control moves later, the filters continue from the recent signal instead of
        // stale memory, which would click.
        for (Biquad* f : {&bassFilter_, &midFilter_, &trebleFilter_}) {
            if (n >= 2) {
                f->x2 = f->y2 = v[n - 2];
            } else {
                // With a single frame the older sample comes from the previous block, so x1 and y1
                // must be shifted before they are overwritten.
                f->x2 = f->x1;
                f->y2 = f->y1;
            }
            f->x1 = f->y1 = v[n - 1];
        }
    }
    for (int32_t i = 0; i < (flatTone && outputRamp_.settled() ? 0 : n); ++i) {
        const float o = outputRamp_.next();
        float v = mixed_[static_cast<size_t>(i)];
        // A non-finite value would enter the filters' feedback and stay there for the following
        // blocks.
        if (!std::isfinite(v)) v = 0.0f;
        v = sanitizeSample(bassFilter_.process(v));
        v = sanitizeSample(midFilter_.process(v));
        v = sanitizeSample(trebleFilter_.process(v));
        out0[i] = o * v;
        if (out1) out1[i] = o * v;
    }

    // 12. Periodic diagnostic lines.
    ++blockCounter_;
    // A non-finite block is reported at once, the others on each 40th count.
    if (nonFinite || blockCounter_ % 40 == 0) {
        const double us = static_cast<double>(t1 - t0) / 1000.0;
        tavrix::platform::audioThreadLine("[TAVRIX_PATH] NAM_OUT rms=%s peak=%s muteAtivo=nao tomAtivo=nao\n",
                                  FixedText(rms, 6).c_str(), FixedText(peak, 6).c_str());
        tavrix::platform::audioThreadLine(
            "[TAVRIX_NAM] stage=NAMAmplifier block frames=%d us=%s us_per_sample=%s nanInf=%s crossfade=%s\n", n,
            FixedText(us, 2).c_str(), FixedText(n > 0 ? us / n : 0.0, 4).c_str(), nonFinite ? "SIM" : "nao",
            crossfading ? "SIM" : "nao");
    }
}

// Only records the choice; reloadPendingModel does the loading.
void NamAmplifierNode::selectBuiltinModel(int32_t id) {
    selectedModelId_ = id;
    selectedUserPath_.clear();
    failedUserPath_.clear();
}

void NamAmplifierNode::selectUserModelFile(const std::filesystem::path& path, bool cabinetIncluded) {
    selectedUserPath_ = path;
    selectedCabinetIncluded_ = cabinetIncluded;
    // Choosing a file again clears its failure, so it gets another attempt.
    failedUserPath_.clear();
}

// Compares the selection with the slot last published, not with what process is playing. A file
// that failed does not count as pending, so repeated calls do not load it over and over.
bool NamAmplifierNode::hasPendingSelection() const {
    if (!selectedUserPath_.empty()) {
        if (samePath(selectedUserPath_, failedUserPath_)) return false;
        if (currentIsUserFile_ && samePath(currentUserPath_, selectedUserPath_)) return false;
        return true;
    }
    return currentIsUserFile_ || currentModelId_ != selectedModelId_;
}

bool NamAmplifierNode::userModelFailed() const {
    // The test for an empty selection is needed because two empty paths compare equal and would
    // read as a failure.
    return !selectedUserPath_.empty() && samePath(selectedUserPath_, failedUserPath_);
}

// Loads outside the audio thread. True means the slot was handed over; process may still take it
// and fade it in later.
bool NamAmplifierNode::reloadPendingModel() {
    // current_ belongs to the audio thread; once prepared it is never null again.
    if (!prepared_ || !hasPendingSelection()) return false;
    // Done before loading so that process finds a free retire pointer for the swap, and the old
    // models' memory is returned first.
    freeRetiredSlots();
    std::unique_ptr<AmpModelSlot> slot;
    if (!selectedUserPath_.empty()) {
        slot = loadUserModelSlot(selectedUserPath_, selectedCabinetIncluded_, config_);
        if (!slot->loaded) {
            // The playing model is left alone, and the slot that failed is freed on return.
            failedUserPath_ = selectedUserPath_;
            return false;
        }
    } else {
        slot = loadBuiltinModelSlot(selectedModelId_, config_);
    }
    // Must come before the exchange: after it the slot belongs to the audio side and may no longer
    // be read here.
    publishCurrentInfo(*slot);
    // A slot the audio thread never took is freed here, on the control thread.
    std::unique_ptr<AmpModelSlot> stale(pending_.exchange(slot.release()));
    return true;
}

std::unique_ptr<AmpModelSlot> NamAmplifierNode::loadUserModelSlot(const std::filesystem::path& path,
                                                                  bool cabinetIncluded, const AudioConfig& config) {
    auto slot = std::make_unique<AmpModelSlot>();
    // This id has no row in kCurves, so user models run without level compensation.
    slot->modelId = 1000;
    slot->isUserFile = true;
    slot->path = path;
    slot->cabinetIncluded = cabinetIncluded;
    // Sized here for the largest block, off the audio thread.
    slot->output.assign(static_cast<size_t>(std::max(config.blockFrames, 0)), 0.0f);
    const float fs = static_cast<float>(config.sampleRate);
    for (Biquad* f : {&slot->peakFilter, &slot->shelfFilter, &slot->lowpassFilter1, &slot->lowpassFilter2}) {
        f->sampleRate = fs;
    }
    slot->settings.sampleRate = static_cast<int32_t>(config.sampleRate);
    slot->settings.maxBlockFrames = config.blockFrames;
    // Returns a slot in any case, with loaded false on failure. An exception after loaded was set,
    // from warmUp for instance, is why the handlers clear both the model and the flag.
    try {
        std::string reason;
        slot->model = VazevaReviv::loadModelFile(&slot->settings, path, true, &reason);
        slot->loaded = slot->model != nullptr;
        if (slot->loaded) {
            slot->loadedBlockFrames = config.blockFrames;
            slot->model->warmUp();
            if (slot->model->isScalable()) slot->model->setScale(1.0f);
        } else {
            std::fprintf(stderr, "[TAVRIX_NAM] biblioteca: erro ao carregar (%s)\n", reason.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[TAVRIX_NAM] biblioteca: erro ao carregar (%s)\n", e.what());
        slot->model.reset();
        slot->loaded = false;
    } catch (...) {
        std::fprintf(stderr, "[TAVRIX_NAM] biblioteca: erro desconhecido ao carregar\n");
        slot->model.reset();
        slot->loaded = false;
    }
    slot->recommendedOutputDb = slot->loaded && slot->model ? slot->model->recommendedOutputDb() : 0.0f;
    // Decibels to a linear factor: 0 dB, also used when loading failed, gives 1, and 6 dB gives
    // about 2.
    slot->makeupGain = std::pow(10.0f, slot->recommendedOutputDb / 20.0f);
    std::fprintf(stderr, "[TAVRIX_NAM] stage=NAMAmplifier biblioteca loaded=%s recommendedOutputDb=%s gabinete=%s\n",
                 slot->loaded ? "true" : "false", FixedText(slot->recommendedOutputDb, 4).c_str(),
                 cabinetIncluded ? "incluso" : "precisa de IR");
    return slot;
}

std::unique_ptr<AmpModelSlot> NamAmplifierNode::loadBuiltinModelSlot(int32_t id, const AudioConfig& config) {
    // The qualifier is needed: the bare name would find this member function, which would then
    // call itself without end.
    return tavrix::loadBuiltinModelSlot(id, config);
}

// Copies what the control side needs to know, so its queries do not have to read current_, which
// process may swap at any moment.
void NamAmplifierNode::publishCurrentInfo(const AmpModelSlot& slot) {
    currentModelId_ = slot.modelId;
    currentLoaded_ = slot.loaded;
    currentRecommendedOutputDb_ = slot.recommendedOutputDb;
    currentIsUserFile_ = slot.isUserFile;
    currentUserPath_ = slot.path;
    currentCabinetIncluded_ = slot.cabinetIncluded;
}

bool NamAmplifierNode::currentModelBypassesCabinet() const {
    // With no loaded model there is nothing that could include a cabinet, so it is not bypassed.
    if (!currentLoaded_) return false;
    if (currentIsUserFile_) return currentCabinetIncluded_;
    return builtinModelBypassesCabinet(currentModelId_);
}

void NamAmplifierNode::freeRetiredSlots() {
    // The exchange empties a pointer before the slot is deleted, so process can park there again
    // at once and no slot is freed twice. Deleting null does nothing.
    for (auto& r : retired_) delete r.exchange(nullptr);
}

// current_ and incoming_ are plain pointers owned by process while it runs, so this is only for
// times when it does not. Each pointer is cleared after its delete, which makes a second call
// harmless.
void NamAmplifierNode::releaseAllModels() {
    delete current_;
    current_ = nullptr;
    delete incoming_;
    incoming_ = nullptr;
    delete pending_.exchange(nullptr);
    freeRetiredSlots();
    crossfadeCount_ = 0;
}

}  // namespace tavrix::dsp::nodes
