/*
 * Runs a WaveNet whose channel counts can change while audio plays. Each size is a separate
 * wavenet::WaveNet, built from weights cut out of the full list, which is kept whole so that a
 * later size can grow again. The control thread builds and prepares a model and puts it in
 * staged_; process() swaps it into current_ at the start of a block and leaves the old one in
 * retired_, which the control side deletes. The control side follows the swaps in controlCurrent_,
 * controlStaged_ and pending_, because current_ belongs to the audio thread while it runs.
 */
#include "neural/nam/slimmable_wavenet.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "neural/models/model_limits.h"
#include "neural/nam/json_numbers.h"
#include "neural/nam/wavenet.h"

namespace nam::slimmable_wavenet {

const std::string kSliceChannelsUniform = "slice_channels_uniform";

namespace {

using nlohmann::json;
using wavenet::FiLMParams;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

// Called in the initialiser of the DSP base, which runs before the member initialisers, so the
// constructor's layerArrays has not been moved from yet. The check has to come before back(),
// which is undefined on an empty vector.
int32_t lastHeadSize(const std::vector<LayerArrayParams>& arrays) {
    if (arrays.empty()) throw std::runtime_error("WaveNet requires at least one layer array");
    return arrays.back().head_size;
}

std::vector<int32_t> fullCounts(const std::vector<LayerArrayParams>& arrays) {
    std::vector<int32_t> counts;
    counts.reserve(arrays.size());
    for (const LayerArrayParams& p : arrays) counts.push_back(p.channels);
    return counts;
}

// Copies the kept leading rows and columns of each tensor from the full list, in its order.
class Slicer {
public:
    // Holds a reference, so the full list must outlive the slicer. A slice is never longer than
    // the full list, so this one reservation is enough.
    explicit Slicer(const std::vector<float>& full) : full_(full) { out_.reserve(full.size()); }

    // Reads a matrix stored row by row, one row per output, then one bias per output. Dropped
    // values are visited too, because the position must end at the next tensor. With 3 inputs and
    // 2 outputs cut to 2 and 1, it reads 8 values with bias and keeps those at offsets 0, 1 and 6.
    void dense(int64_t fullIn, int64_t fullOut, int64_t keepIn, int64_t keepOut, bool bias) {
        for (int64_t r = 0; r < fullOut; ++r) {
            for (int64_t c = 0; c < fullIn; ++c) take(r < keepOut && c < keepIn);
        }
        if (bias) {
            for (int64_t r = 0; r < fullOut; ++r) take(r < keepOut);
        }
    }

    // Like dense, but each input and output pair holds a run of taps, which is kept or dropped as
    // a whole, and the biases are always there. With 2 inputs, 2 outputs and 3 taps cut to 1 and
    // 1, it reads 14 values and keeps offsets 0, 1, 2 and 12.
    void convolution(int64_t fullIn, int64_t fullOut, int64_t keepIn, int64_t keepOut, int64_t taps) {
        for (int64_t r = 0; r < fullOut; ++r) {
            for (int64_t c = 0; c < fullIn; ++c) {
                for (int64_t k = 0; k < taps; ++k) take(r < keepOut && c < keepIn);
            }
        }
        for (int64_t r = 0; r < fullOut; ++r) take(r < keepOut);
    }

    void single() { take(true); }
    // Moves the slice out, so it can be called once, after the last tensor.
    std::vector<float> result() { return std::move(out_); }

private:
    void take(bool keep) {
        // The full model read exactly this list, so this only guards against a layout mismatch.
        if (position_ >= full_.size()) throw std::runtime_error("SlimmableWavenet: weight list too short to slice");
        if (keep) out_.push_back(full_[position_]);
        ++position_;
    }

    const std::vector<float>& full_;
    std::vector<float> out_;
    size_t position_ = 0;
};

// An empty result marks an array that keeps its full width: one without a "slimmable" object, or
// one whose allowed_channels is an empty array. An explicit list is returned unchecked for order
// and range, which the SlimmableWavenet constructor tests. Without a list, every count is allowed:
// 4 channels give 1, 2, 3, 4.
std::vector<int32_t> allowedListOf(const json& element, const LayerArrayParams& params, size_t index) {
    if (!element.is_object()) return {};
    const auto slimmable = element.find("slimmable");
    if (slimmable == element.end() || !slimmable->is_object()) return {};
    const std::string method = slimmable->value("method", std::string());
    if (method != kSliceChannelsUniform) {
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
    }
    const auto kwargs = slimmable->find("kwargs");
    if (kwargs != slimmable->end() && kwargs->is_object()) {
        if (const auto allowed = kwargs->find("allowed_channels"); allowed != kwargs->end()) {
            if (!allowed->is_array()) (void)allowed->get<std::vector<int32_t>>();  // the library's type error
            std::vector<int32_t> list;
            list.reserve(allowed->size());
            for (const json& v : *allowed) {
                list.push_back(static_cast<int32_t>(jsonBoundedInt(v, "SlimmableWavenet: allowed_channels entry",
                                                                   std::numeric_limits<int32_t>::min(),
                                                                   std::numeric_limits<int32_t>::max())));
            }
            return list;
        }
    }
    // Every count up to the array's channels, which are bounded here before the list is made.
    const int64_t maxC = VazevaReviv::kMaxWaveNetChannels;
    if (params.channels < 1 || params.channels > maxC) {
        throw std::runtime_error("WaveNet layer array " + std::to_string(index) + " channels " +
                                 std::to_string(params.channels) + " is out of range (1 to " + std::to_string(maxC) +
                                 ")");
    }
    std::vector<int32_t> list(static_cast<size_t>(params.channels));
    for (int32_t c = 0; c < params.channels; ++c) list[static_cast<size_t>(c)] = c + 1;
    return list;
}

}  // namespace

SlimmableWavenet::SlimmableWavenet(std::vector<LayerArrayParams> layerArrays,
                                   std::vector<std::vector<int32_t>> allowedChannels, int32_t inChannels,
                                   float headScale, bool withHead, json conditionDspConfig, std::vector<float> weights,
                                   double expectedSampleRate)
    : DSP(inChannels, lastHeadSize(layerArrays), expectedSampleRate),
      layerArrays_(std::move(layerArrays)),
      allowedChannels_(std::move(allowedChannels)),
      inChannels_(inChannels),
      headScale_(headScale),
      withHead_(withHead),
      conditionDspConfig_(std::move(conditionDspConfig)),
      weights_(std::move(weights)) {
    // Lists and arrays are paired by index from here on, in countsFor as well.
    if (allowedChannels_.size() != layerArrays_.size()) {
        throw std::runtime_error("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    }
    bool any = false;
    for (size_t a = 0; a < allowedChannels_.size(); ++a) {
        const std::vector<int32_t>& list = allowedChannels_[a];
        if (list.empty()) continue;
        any = true;
        // Strictly ascending, so duplicates are refused too. countsFor picks by position, and this
        // order is what makes a larger size never give fewer channels. It also lets the test of
        // the first entry below stand for the whole list.
        for (size_t i = 1; i < list.size(); ++i) {
            if (list[i] <= list[i - 1]) throw std::runtime_error("SlimmableWavenet: allowed_channels must be sorted ascending");
        }
        // Size 1 picks the last entry, so this makes size 1 the full model.
        if (list.back() != layerArrays_[a].channels) {
            throw std::runtime_error(
                "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
        }
        // A slice of no channels has no network left to run.
        if (list.front() < 1) throw std::runtime_error("SlimmableWavenet: allowed_channels entries must be >= 1");
    }
    if (!any) throw std::runtime_error("SlimmableWavenet: at least one layer array must have allowed_channels");
    // buildModel passes no post-stack head to the inner model, so a config with one is refused
    // here rather than run without it.
    if (withHead_) throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");
    // The full model is put in place directly instead of being staged, since nothing can be
    // processing this object yet. A finished object therefore has a current_.
    applyChannels(fullCounts(layerArrays_));
    // Slicing keeps every kernel and dilation, so every size settles in the same number of samples.
    receptiveField_ = current_->model->warmUpSampleCount();
}

// The three pointers own their records. current_ is deleted without any hand-over, so process()
// must have stopped for good.
SlimmableWavenet::~SlimmableWavenet() {
    delete staged_.exchange(nullptr);
    delete retired_.exchange(nullptr);
    delete current_;
}

void SlimmableWavenet::warmUp() {
    if (current_) current_->model->warmUp();
    if (StagedSlimModel* s = staged_.load()) s->model->warmUp();
}

void SlimmableWavenet::process(const float* const* input, float* const* output, int32_t frames) {
    // The retire slot is empty whenever a model waits (the control side empties it before it
    // stages); were it not, the swap would wait a block rather than free here.
    if (staged_.load(std::memory_order_relaxed) != nullptr && retired_.load(std::memory_order_acquire) == nullptr) {
        // The control side may have taken the record back since the check, in which case this
        // yields null and the old model plays on. When it yields a record, acquire makes the fully
        // built and prepared model visible here.
        if (StagedSlimModel* next = staged_.exchange(nullptr, std::memory_order_acq_rel)) {
            StagedSlimModel* old = current_;
            current_ = next;
            // Release publishes the audio thread's last writes to the old model before the control
            // side can see the pointer and delete it.
            retired_.store(old, std::memory_order_release);
        }
    }
    if (current_) {
        current_->model->process(input, output, frames);
    } else {
        // With no model to run, the block is silence rather than whatever the buffers held.
        for (int32_t c = 0; c < outputChannels(); ++c) std::fill(output[c], output[c] + frames, 0.0f);
    }
}

int32_t SlimmableWavenet::warmUpSampleCount() const { return receptiveField_; }

// Touches current_ directly, so it must not overlap process(). The rate and block size are kept
// because models built later are prepared with them before they are handed over.
void SlimmableWavenet::prepare(double sampleRate, int32_t maxFrames) {
    emptyRetired();
    preparedRate_ = sampleRate;
    preparedFrames_ = maxFrames;
    if (current_) current_->model->prepare(sampleRate, maxFrames);
    // The waiting model may be swapped in at the next block, so it needs the new settings as well.
    if (StagedSlimModel* s = staged_.load()) s->model->prepare(sampleRate, maxFrames);
}

void SlimmableWavenet::setWarmUpOnPrepare(bool value) {
    // The base keeps the value, which buildModel copies into models built later.
    DSP::setWarmUpOnPrepare(value);
    if (current_) current_->model->setWarmUpOnPrepare(value);
    if (StagedSlimModel* s = staged_.load()) s->model->setWarmUpOnPrepare(value);
}

void SlimmableWavenet::setMaxFrames(int32_t maxFrames) {
    DSP::setMaxFrames(maxFrames);
    if (current_) current_->model->setMaxFrames(maxFrames);
    if (StagedSlimModel* s = staged_.load()) s->model->setMaxFrames(maxFrames);
}

// Gives one channel count per layer array. An array with an empty list stays at its full width
// whatever the size.
std::vector<int32_t> SlimmableWavenet::countsFor(double size) const {
    const double s = clampedSize(size);
    std::vector<int32_t> counts;
    counts.reserve(layerArrays_.size());
    for (size_t a = 0; a < layerArrays_.size(); ++a) {
        const std::vector<int32_t>& list = allowedChannels_[a];
        if (list.empty()) {
            counts.push_back(layerArrays_[a].channels);
            continue;
        }
        const double n = static_cast<double>(list.size());
        // Splits 0 to 1 into as many equal steps as the list has entries. For 2, 4, 8, 16, size
        // 0.49 gives floor(1.96) = 1 and so 4 channels, while 0.5 gives index 2 and so 8. Size 1
        // gives index 4, which min brings back to 3, the last entry.
        const size_t index = std::min(list.size() - 1, static_cast<size_t>(std::floor(n * s)));
        counts.push_back(list[index]);
    }
    return counts;
}

// On return a new size is only waiting in staged_; a later process() call swaps it in. If the
// build raises, the running model is untouched.
void SlimmableWavenet::setSize(double size) { stageChannels(countsFor(size)); }

// Lists the sizes where the index in countsFor steps up, i/n for a list of n entries, so the two
// must change together. Lists of 4 and 2 entries give 0.25, 0.5, 0.75 and 0.5; after sorting,
// unique drops the second 0.5.
std::vector<double> SlimmableWavenet::sizeBreakpoints() const {
    std::vector<double> points;
    for (const std::vector<int32_t>& list : allowedChannels_) {
        const size_t n = list.size();
        for (size_t i = 1; i < n; ++i) points.push_back(static_cast<double>(i) / static_cast<double>(n));
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// Takes back a model the audio thread has not picked up and brings the control side's record up to
// date. The caller owns the result and must either stage it again or let it be freed.
std::unique_ptr<StagedSlimModel> SlimmableWavenet::reclaimStaged() {
    // Both threads take the record by exchange, so only one of them can get the pointer.
    std::unique_ptr<StagedSlimModel> back(staged_.exchange(nullptr, std::memory_order_acq_rel));
    // A record staged and not given back was taken by the audio thread: it runs now.
    if (pending_ && !back) controlCurrent_ = controlStaged_;
    pending_ = false;
    controlStaged_.clear();
    return back;
}

// Frees on the control side, so process() never has to. Acquire pairs with the release store
// there; an empty slot deletes null, which does nothing.
void SlimmableWavenet::emptyRetired() { delete retired_.exchange(nullptr, std::memory_order_acq_rel); }

void SlimmableWavenet::stageChannels(const std::vector<int32_t>& counts) {
    // With nothing staged the audio thread cannot swap, so from here until the next store the
    // retire slot stays empty and the control side's record is exact.
    std::unique_ptr<StagedSlimModel> previous = reclaimStaged();
    // Must come after reclaimStaged: emptied earlier, the slot could be filled again by a swap in
    // between, and the next model would then have to wait.
    emptyRetired();
    if (counts == controlCurrent_) return;  // a pending hand-over, if any, is cancelled
    // Puts the reclaimed model back as it was, so that a failed build does not lose the change
    // that was already waiting.
    auto restore = [&] {
        if (!previous) return;
        controlStaged_ = previous->channels;
        pending_ = true;
        staged_.store(previous.release(), std::memory_order_release);
    };
    // The wanted size was already waiting, so the same model is staged again without a rebuild.
    if (previous && previous->channels == counts) {
        restore();
        return;
    }
    auto record = std::make_unique<StagedSlimModel>();
    try {
        record->model = buildModel(counts);
        record->channels = counts;
        // The audio thread runs the model as soon as it takes it, so preparing has to come before
        // the store. If there is no block size yet, prepare() reaches the staged model later.
        if (preparedFrames_ > 0) record->model->prepare(preparedRate_, preparedFrames_);
    } catch (...) {
        restore();
        throw;
    }
    previous.reset();
    controlStaged_ = counts;
    pending_ = true;
    // The store comes last: once it is done the audio thread may own the record, and nothing here
    // may touch it. Release makes the finished model visible with the pointer.
    staged_.store(record.release(), std::memory_order_release);
}

// Replaces the running model at once, without the hand-over. It deletes current_, so it may only
// run while process() cannot.
void SlimmableWavenet::applyChannels(const std::vector<int32_t>& counts) {
    if (current_ && counts == controlCurrent_) return;
    delete staged_.exchange(nullptr);
    pending_ = false;
    controlStaged_.clear();
    auto record = std::make_unique<StagedSlimModel>();
    // Built and prepared before current_ is deleted, so a build that raises leaves the running
    // model in place.
    record->model = buildModel(counts);
    record->channels = counts;
    if (preparedFrames_ > 0) record->model->prepare(preparedRate_, preparedFrames_);
    delete current_;
    current_ = record.release();
    controlCurrent_ = counts;
}

// Answers from the control side's own record without reading current_. If a change is pending but
// the staged slot is empty, the audio thread has taken it, and the record is brought up to date
// first; that is why the method is not const.
std::vector<int32_t> SlimmableWavenet::currentChannels() {
    if (pending_ && staged_.load(std::memory_order_acquire) == nullptr) {
        controlCurrent_ = controlStaged_;
        controlStaged_.clear();
        pending_ = false;
    }
    return controlCurrent_;
}

// Goes through currentChannels first, so that a change already taken by the audio thread is no
// longer reported as staged.
std::vector<int32_t> SlimmableWavenet::stagedChannels() {
    (void)currentChannels();
    return controlStaged_;
}

// Gives the layer shapes that fit the weights cut by sliceWeights. Both derive the sizes from
// counts in the same way and must stay in step, or the built model would read the list at the
// wrong places.
std::vector<LayerArrayParams> SlimmableWavenet::sliceLayerArrays(const std::vector<int32_t>& counts) const {
    std::vector<LayerArrayParams> sliced = layerArrays_;
    const size_t n = sliced.size();
    for (size_t a = 0; a < n; ++a) {
        const LayerArrayParams& full = layerArrays_[a];
        LayerArrayParams& p = sliced[a];
        const int32_t t = counts.at(a);
        p.channels = t;
        // With a layer1x1 the bottleneck shrinks in proportion to the channels, rounded down but
        // at least 1: with 16 channels and a bottleneck of 8, t = 6 gives 48 / 16 = 3, and t = 1
        // gives 0, raised to 1. Without one it equals the channels. The product is formed in 64
        // bits so it cannot overflow.
        p.bottleneck = full.layer1x1.active
                           ? std::max<int32_t>(1, static_cast<int32_t>(static_cast<int64_t>(t) * full.bottleneck /
                                                                       full.channels))
                           : t;
        // Neighbouring arrays are linked: the input is as wide as the array before, the head
        // output as wide as the array after. For counts 8 and 4, the first gets head_size 4 and
        // the second input_size 8. The outermost input and output keep their widths, so callers'
        // buffers still fit.
        if (a > 0) p.input_size = counts[a - 1];
        if (a + 1 < n) p.head_size = counts[a + 1];
    }
    return sliced;
}

std::vector<float> SlimmableWavenet::sliceWeights(const std::vector<int32_t>& counts) const {
    const std::vector<LayerArrayParams> reduced = sliceLayerArrays(counts);
    Slicer slicer(weights_);
    const size_t n = layerArrays_.size();
    // This first pass refuses layouts that the cuts below do not cover, before any weight is read.
    for (size_t a = 0; a < n; ++a) {
        const LayerArrayParams& p = layerArrays_[a];
        if (p.head_kernel_size != 1) {
            throw std::runtime_error(
                "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
                "implemented)");
        }
        if (p.groups_input != 1) throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
        if (p.groups_input_mixin != 1) throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
        if (p.layer1x1.active && p.layer1x1.groups != 1) {
            throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
        }
        if (p.head1x1.active && p.head1x1.groups != 1) {
            throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
        }
        // A grouped modulation's matrix is block-diagonal; cutting it as one dense matrix would mix
        // the groups.
        for (const FiLMParams* f : {&p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film,
                                    &p.input_mixin_post_film, &p.activation_pre_film, &p.activation_post_film,
                                    &p.layer1x1_post_film, &p.head1x1_post_film}) {
            if (f->active && f->groups != 1) throw std::runtime_error("SlimmableWavenet: FiLM groups > 1 not supported");
        }
    }
    for (size_t a = 0; a < n; ++a) {
        const LayerArrayParams& p = layerArrays_[a];
        // Upper case is the width in the full list, lower case the width kept. Both are needed for
        // each tensor, the full one to step over it and the kept one to choose from it.
        const int64_t C = p.channels, B = p.bottleneck, t = counts.at(a), b = reduced[a].bottleneck;
        const int64_t D = p.condition_size, H1 = p.head1x1.out_channels;
        const int64_t inKeep = a > 0 ? counts[a - 1] : p.input_size;
        const int64_t headKeep = a + 1 < n ? counts[a + 1] : p.head_size;
        slicer.dense(p.input_size, C, inKeep, t, false);
        for (size_t j = 0; j < p.dilations.size(); ++j) {
            const bool doubled = p.gating_modes[j] != GatingMode::none;
            const int64_t Bw = doubled ? 2 * B : B, bw = doubled ? 2 * b : b;
            slicer.convolution(C, Bw, t, bw, p.kernel_sizes[j]);
            // The condition input is never cut, since the condition model is the same at every
            // size; only the output side shrinks.
            slicer.dense(D, Bw, D, bw, false);
            if (p.layer1x1.active) slicer.dense(B, C, b, t, true);
            // Only the input side shrinks: the head1x1 output keeps its width H1 at every size.
            if (p.head1x1.active) slicer.dense(B, H1, b, H1, true);
            // Each entry pairs a modulation with its full and kept widths. The order is that of
            // the weight list, and the tests on 6 and 7 below rely on it.
            const std::pair<const FiLMParams*, std::pair<int64_t, int64_t>> films[] = {
                {&p.conv_pre_film, {C, t}},          {&p.conv_post_film, {Bw, bw}},
                {&p.input_mixin_pre_film, {D, D}},   {&p.input_mixin_post_film, {Bw, bw}},
                {&p.activation_pre_film, {Bw, bw}},  {&p.activation_post_film, {B, b}},
                {&p.layer1x1_post_film, {C, t}},     {&p.head1x1_post_film, {H1, H1}},
            };
            for (size_t f = 0; f < std::size(films); ++f) {
                const FiLMParams& film = *films[f].first;
                if (!film.active) continue;
                // Entries 6 and 7 modulate the outputs of layer1x1 and head1x1. Without that
                // convolution they have no weights in the list, so stepping over some would shift
                // all that follows.
                if (f == 6 && !p.layer1x1.active) continue;
                if (f == 7 && !p.head1x1.active) continue;
                const int64_t m = film.shift ? 2 : 1;
                slicer.dense(D, m * films[f].second.first, D, m * films[f].second.second, true);
            }
        }
        // The head is fed by the head1x1 output, which is not cut, or else by the bottleneck,
        // which is.
        const int64_t headIn = p.head1x1.active ? H1 : B;
        const int64_t headInKeep = p.head1x1.active ? H1 : b;
        slicer.dense(headIn, p.head_size, headInKeep, headKeep, p.head_bias);
    }
    // One value follows the layer arrays and is kept at every size.
    slicer.single();
    return slicer.result();
}

std::unique_ptr<DSP> SlimmableWavenet::buildModel(const std::vector<int32_t>& counts) const {
    // The full size takes the weights as they are and skips sliceWeights with its refusals, so a
    // model with grouped layers runs at full size and raises only when a smaller one is asked for.
    const bool full = counts == fullCounts(layerArrays_);
    std::vector<float> weights = full ? weights_ : sliceWeights(counts);
    std::vector<LayerArrayParams> arrays = full ? layerArrays_ : sliceLayerArrays(counts);
    std::unique_ptr<DSP> condition;
    // The inner model takes ownership of its condition model, so each size builds its own from the
    // stored JSON.
    if (!conditionDspConfig_.is_null()) condition = createDspFromJson(conditionDspConfig_);
    // Once prepared, the running rate counts; before that, the rate the file was made for.
    const double rate = preparedRate_ > 0.0 ? preparedRate_ : expectedSampleRate();
    auto model = std::make_unique<wavenet::WaveNet>(inChannels_, arrays, headScale_, false, std::nullopt,
                                                    std::move(weights), std::move(condition), rate);
    model->setWarmUpOnPrepare(warmUpOnPrepare());
    return model;
}

std::unique_ptr<DSP> SlimmableWavenetConfig::createDsp(std::vector<float> weights, double expectedSampleRate) const {
    // The network's config may sit under "model" or be the object itself.
    const auto model = config_.find("model");
    const json& config = model != config_.end() ? *model : config_;
    wavenet::WaveNetConfig parsed = wavenet::parseWaveNetConfig(config, expectedSampleRate);
    std::vector<std::vector<int32_t>> allowed;
    const json& layers = config.at("layers");
    for (size_t i = 0; i < parsed.layer_arrays.size(); ++i) {
        // The raw JSON layer is read beside its parsed form, index by index, for its "slimmable"
        // entry.
        allowed.push_back(allowedListOf(layers[i], parsed.layer_arrays[i], i));
    }
    json condition;
    // A null entry counts as none. The JSON is copied because buildModel needs it again for later
    // sizes.
    if (const auto it = config.find("condition_dsp"); it != config.end() && !it->is_null()) condition = *it;
    return std::make_unique<SlimmableWavenet>(std::move(parsed.layer_arrays), std::move(allowed), parsed.in_channels,
                                              parsed.head_scale, parsed.with_head, std::move(condition),
                                              std::move(weights), expectedSampleRate);
}

}  // namespace nam::slimmable_wavenet
