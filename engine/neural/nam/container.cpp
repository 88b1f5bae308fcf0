/*
 * Runs one of several models, chosen by a size value, and switches between them without making the
 * audio thread take a lock. ContainerConfig builds the submodels from JSON and the ContainerModel
 * constructor checks their order, rates and channels. setSize prepares the new submodel first and
 * then publishes it in active_, while process announces in running_ which one it is using, so that
 * one is never prepared under it. The mutex only keeps prepare, setMaxFrames and setSize apart
 * from each other.
 */
#include "neural/nam/container.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "neural/models/model_checks.h"
#include "neural/nam/json_numbers.h"

namespace nam::container {
namespace {

// Default stream formatting gives 48000 where std::to_string would give 48000.000000.
std::string streamed(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

ContainerModel::ContainerModel(std::vector<Submodel> submodels, double expectedSampleRate)
    : DSP(1, 1, expectedSampleRate), submodels_(std::move(submodels)), active_(0) {
    if (submodels_.empty()) throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");
    for (size_t i = 1; i < submodels_.size(); ++i) {
        // Equal neighbours are refused as well: setSize takes the first bound above the size, so
        // the second of two equal bounds would have an empty range.
        if (submodels_[i - 1].maxValue >= submodels_[i].maxValue) {
            throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
        }
    }
    if (submodels_.back().maxValue < 1.0) {
        throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
    }
    for (size_t i = 0; i < submodels_.size(); ++i) {
        const DSP& m = *submodels_[i].model;
        const double rate = m.expectedSampleRate();
        // A rate of -1.0 on either side skips the comparison.
        if (rate != expectedSampleRate && rate != -1.0 && expectedSampleRate != -1.0) {
            throw std::runtime_error("ContainerModel: submodel sample rate mismatch (expected " +
                                     streamed(expectedSampleRate) + ", got " + streamed(rate) + ")");
        }
        if (m.inputChannels() != 1 || m.outputChannels() != 1) {
            throw std::runtime_error("ContainerModel: submodel " + std::to_string(i) + " has " +
                                     std::to_string(m.inputChannels()) + " inputs and " +
                                     std::to_string(m.outputChannels()) + " outputs (one of each is needed)");
        }
    }
    active_.store(submodels_.size() - 1);
}

ContainerModel::~ContainerModel() = default;

void ContainerModel::warmUp() { submodels_[active_.load()].model->warmUp(); }

void ContainerModel::process(const float* const* input, float* const* output, int32_t frames) {
    size_t index = active_.load();
    // This store and the repeated read of active_ pair with setSize, which checks running_ for a
    // submodel that is not active. Both sides need the default sequentially consistent order; with
    // weaker order each could miss the other's write.
    running_.store(index);
    // A switch between the two reads could let setSize prepare the submodel about to run: the
    // published index is only trusted once the active one is read again unchanged.
    for (size_t again = active_.load(); again != index; again = active_.load()) {
        index = again;
        running_.store(index);
    }
    submodels_[index].model->process(input, output, frames);
    // Ends a wait in setSize. Left at the old index, it would hold up a switch back to this
    // submodel until another block ran.
    running_.store(kNone);
}

int32_t ContainerModel::warmUpSampleCount() const { return submodels_[active_.load()].model->warmUpSampleCount(); }

void ContainerModel::prepare(double sampleRate, int32_t maxFrames) {
    std::lock_guard<std::mutex> guard(lock_);
    recordPreparation(sampleRate);
    // The qualified call reaches the base version. The override in this class locks lock_ again,
    // which a std::mutex held by the same thread does not allow.
    DSP::setMaxFrames(maxFrames);
    submodels_[active_.load()].model->prepare(sampleRate, maxFrames);
}

void ContainerModel::setWarmUpOnPrepare(bool value) {
    DSP::setWarmUpOnPrepare(value);
    // Goes to every submodel, not just the active one, because setSize may prepare any of them
    // later.
    for (Submodel& s : submodels_) s.model->setWarmUpOnPrepare(value);
}

void ContainerModel::setMaxFrames(int32_t maxFrames) {
    std::lock_guard<std::mutex> guard(lock_);
    DSP::setMaxFrames(maxFrames);
    submodels_[active_.load()].model->setMaxFrames(maxFrames);
}

// Each bound is exclusive. With bounds 0.5 and 1.0, size 0.3 picks index 0 and 0.5 picks index 1;
// at 1.0 no bound is greater, so the initial pick, the last submodel, stands.
void ContainerModel::setSize(double size) {
    const double s = clampedSize(size);
    size_t pick = submodels_.size() - 1;
    for (size_t i = 0; i < submodels_.size(); ++i) {
        if (submodels_[i].maxValue > s) {
            pick = i;
            break;
        }
    }
    if (pick == active_.load()) return;
    std::lock_guard<std::mutex> guard(lock_);
    // Checked again because another setSize may have activated the pick while this call waited for
    // the lock. Going on would prepare a submodel that the audio thread can start.
    if (pick == active_.load()) return;
    // The pick is not active, so the audio thread cannot start it; a block it began before the
    // pick stopped being active is let finish before the pick is prepared in place.
    while (running_.load() == pick) std::this_thread::yield();
    // Inactive submodels miss earlier prepare and setMaxFrames calls, so the recorded values are
    // applied now. Before any prepare, the model's own expected rate is used.
    submodels_[pick].model->prepare(prepared() ? preparedSampleRate() : expectedSampleRate(), maxFrames());
    // Must come last: from here on the audio thread can run the pick.
    active_.store(pick);
}

// The last bound is left out because no switch happens there; bounds 0.5 and 1.0 give just 0.5.
std::vector<double> ContainerModel::sizeBreakpoints() const {
    std::vector<double> points;
    for (size_t i = 0; i + 1 < submodels_.size(); ++i) points.push_back(submodels_[i].maxValue);
    return points;
}

std::unique_ptr<DSP> ContainerConfig::createDsp(std::vector<float> weights, double expectedSampleRate) const {
    weights.clear();
    // A missing key or a configuration that is not an object ends up as this null value, so both
    // fail the array test with the same message.
    static const nlohmann::json kAbsent;
    const auto it = config_.is_object() ? config_.find("submodels") : config_.end();
    const nlohmann::json& list = it == config_.end() ? kAbsent : *it;
    if (!list.is_array() || list.empty()) {
        throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");
    }
    std::vector<Submodel> submodels;
    submodels.reserve(list.size());
    for (const nlohmann::json& element : list) {
        Submodel s;
        s.maxValue = requireNumber(element.at("max_value"));
        const nlohmann::json& model = element.at("model");
        // A container without a rate of its own would take any member's, and a member's warm-up
        // can grow with it.
        if (model.is_object()) {
            if (const auto rate = model.find("sample_rate"); rate != model.end() && rate->is_number()) {
                VazevaReviv::checkModelSampleRate(rate->get<double>());
            }
        }
        s.model = createDspFromJson(model);
        submodels.push_back(std::move(s));
    }
    return std::make_unique<ContainerModel>(std::move(submodels), expectedSampleRate);
}

std::unique_ptr<ModelConfig> parseConfig(const nlohmann::json& config, double expectedSampleRate) {
    // The configuration is copied into the new object, so the caller's JSON need not outlive it.
    return std::make_unique<ContainerConfig>(config, expectedSampleRate);
}

}  // namespace nam::container
