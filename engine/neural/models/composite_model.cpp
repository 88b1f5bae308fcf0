/*
 * Holds several loaded models and forwards processing and queries to the one an atomic index
 * points at. Loading fills the submodel list and a table of size limits, then setScale picks the
 * starting entry. Later setScale calls only move the index, so the submodel list has to stay
 * unchanged while audio runs.
 */
#include "neural/models/composite_model.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "neural/models/json_reading.h"
#include "neural/models/model_loader.h"

namespace VazevaReviv {

CompositeModel::~CompositeModel() = default;

NeuralModel* CompositeModel::active() const {
    // Acquire pairs with the release store in setScale, so a thread that sees the new index also
    // sees the warm-up done before it.
    const int32_t index = activeIndex_.load(std::memory_order_acquire);
    if (index < 0 || static_cast<size_t>(index) >= submodels_.size()) return nullptr;
    return submodels_[static_cast<size_t>(index)].get();
}

int32_t CompositeModel::implementationKind() const {
    const NeuralModel* m = active();
    return m ? m->implementationKind() : kOwnImplementation;
}

bool CompositeModel::isFixedSize() const {
    const NeuralModel* m = active();
    return m ? m->isFixedSize() : false;
}

int32_t CompositeModel::warmUpSampleCount() const {
    const NeuralModel* m = active();
    return m ? m->warmUpSampleCount() : -1;
}

void CompositeModel::setMaxBlockFrames(int32_t frames) {
    // Inactive submodels need the size too, because setScale can switch to one later without
    // passing it on.
    for (auto& m : submodels_) m->setMaxBlockFrames(frames);
}

void CompositeModel::process(const float* input, float* output, size_t frames) {
    NeuralModel* m = active();
    if (!m) {
        std::fill(output, output + frames, 0.0f);
        return;
    }
    m->process(input, output, frames);
}

void CompositeModel::warmUp() {
    // In mode 1 the others stay cold until setScale first picks them.
    if (warmUpMode_ == 1) {
        if (NeuralModel* m = active()) {
            m->warmUp();
            m->setWarmedUp(true);
        }
        return;
    }
    for (auto& m : submodels_) {
        m->warmUp();
        m->setWarmedUp(true);
    }
}

ScalableCompositeModel::~ScalableCompositeModel() = default;

int32_t ScalableCompositeModel::pick(float value) const {
    if (breakpoints_.empty()) return -1;
    // Relies on ascending order. With limits 0.5 and 1.0, a value of 0.6 picks the second; 1.5, or
    // NaN, matches none and falls through to the last.
    for (const auto& [index, maxValue] : breakpoints_) {
        if (maxValue >= value) return index;
    }
    return breakpoints_.back().first;
}

bool ScalableCompositeModel::isScaleReady(float value) const {
    const int32_t chosen = pick(value);
    // Without breakpoints setScale changes nothing, so there is nothing to wait for.
    if (chosen < 0) return true;
    return chosen == activeIndex() || submodels_[static_cast<size_t>(chosen)]->warmedUp();
}

void ScalableCompositeModel::setScale(float value) {
    // The requested value is kept even when it maps to the submodel already active.
    scale_.store(value, std::memory_order_relaxed);
    const int32_t chosen = pick(value);
    if (chosen < 0 || chosen == activeIndex()) return;
    NeuralModel* m = submodels_[static_cast<size_t>(chosen)].get();
    if (warmUpMode_ == 1 && !m->warmedUp()) {
        m->warmUp();
        m->setWarmedUp(true);
    }
    activeIndex_.store(chosen, std::memory_order_release);
}

bool ScalableCompositeModel::loadContainerJson(Json& file) {
    warmUpMode_ = settings_ ? settings_->compositeWarmUpMode : 0;
    Json& submodels = file.at("config").at("submodels");
    size_t position = 0;
    for (Json& entry : submodels) {
        const size_t index = position++;
        Json& model = entry.at("model");
        auto built = buildModelFromJson(settings_, model, ".nam", false);
        // A null submodel would be processed or queried later; nothing can run it, so neither can
        // the container.
        if (!built) {
            const auto arch = model.is_object() ? model.find("architecture") : model.end();
            throw std::runtime_error("Container submodel " + std::to_string(index) + " (architecture " +
                                     (model.is_object() && arch != model.end() ? arch->dump() : std::string("unknown")) +
                                     ") has no implementation that runs it");
        }
        const float maxValue = jsonToFloat32(entry.at("max_value"));
        // The first submodel becomes active by default. If setScale below then picks index 0, it
        // returns early without warming it, which leaves that to warmUp().
        if (activeIndex_.load(std::memory_order_relaxed) == -1) activeIndex_.store(0, std::memory_order_release);
        submodels_.push_back(std::move(built));
        breakpoints_.emplace_back(static_cast<int32_t>(submodels_.size() - 1), maxValue);
        // Sorting moves only the pairs, so each carries its index into submodels_. File limits 1.0
        // then 0.5 give (1, 0.5), (0, 1.0); equal limits keep file order, and pick returns the
        // earlier one.
        std::stable_sort(breakpoints_.begin(), breakpoints_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    }
    // Without a submodel the container would play nothing and its owner's buffer would replay.
    if (submodels_.empty()) throw std::runtime_error("Container has no submodels");
    // Runs after the loop because pick needs the complete table.
    setScale(settings_ ? settings_->initialScale : 1.0f);
    return true;
}

}  // namespace VazevaReviv
