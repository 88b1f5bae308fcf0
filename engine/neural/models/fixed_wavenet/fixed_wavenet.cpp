/*
 * Builds and fills the compile-time-sized WaveNets, and picks the model class for a given
 * implementation. The factory returns a model that holds no network; loadNamConfig then allocates
 * one, starts its rings and copies the weights in file order. Until that load, process leaves its
 * output untouched.
 */
#include "neural/models/fixed_wavenet/fixed_wavenet.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "neural/models/fixed_wavenet/fixed_wavenet_shapes.h"

namespace VazevaReviv {

template <typename Net>
bool InternalWaveNetModelT<Net>::loadNamConfig(const Json& file) {
    // The old network is freed first, so two never coexist; if the allocation below throws, the
    // model is left empty.
    network_.reset();
    // Release frees with this same alignment, so the two must change together.
    void* storage = ::operator new(sizeof(Net), std::align_val_t{kFixedNetworkAlignment});
    // Value-initialised: every buffer starts at zero, the scratch blocks included.
    network_.reset(new (storage) Net());
    network_->build();
    std::vector<float> weights = file.at("weights").template get<std::vector<float>>();
    // setWeights advances a bare pointer without bounds checks, so the count must match exactly;
    // kWeights includes one final value, the head scale.
    if (static_cast<int64_t>(weights.size()) != Net::kWeights) {
        throw std::runtime_error("Wrong number of weights. Expected " + std::to_string(Net::kWeights) + " but got " +
                                 std::to_string(weights.size()));
    }
    const float* cursor = weights.data();
    network_->setWeights(cursor);
    if (settings_) setMaxBlockFrames(settings_->maxBlockFrames);
    return true;
}

namespace fs = fixed_shapes;

// Pins the totals derived from the shapes, so an edited shape stops the build.
static_assert(fs::A1_16_8::kWeights == 13802 && fs::A1_12_6::kWeights == 6554 && fs::A1_8_4::kWeights == 3026 &&
              fs::A1_4_2::kWeights == 842 && fs::A2_3::kWeights == 1871 && fs::A2_8::kWeights == 12146);
static_assert(fs::A1_16_8::kReceptiveField == 4092 && fs::A1_12_6::kReceptiveField == 4092 &&
              fs::A1_8_4::kReceptiveField == 4092 && fs::A1_4_2::kReceptiveField == 4092 &&
              fs::A2_3::kReceptiveField == 6346 && fs::A2_8::kReceptiveField == 6346);

// loadNamConfig is defined only in this file; these instantiations emit it for users elsewhere.
template class InternalWaveNetModelT<fs::A1_16_8>;
template class InternalWaveNetModelT<fs::A1_12_6>;
template class InternalWaveNetModelT<fs::A1_8_4>;
template class InternalWaveNetModelT<fs::A1_4_2>;
template class InternalWaveNetModelT<fs::A2_3>;
template class InternalWaveNetModelT<fs::A2_8>;

// Each case names its shape as a type and passes the enum value for implementation() to report.
std::unique_ptr<InternalModel> createFixedWaveNet(ModelImplementation implementation) {
    switch (implementation) {
        case ModelImplementation::FixedA1_16_8: return std::make_unique<InternalWaveNetModelT<fs::A1_16_8>>(implementation);
        case ModelImplementation::FixedA1_12_6: return std::make_unique<InternalWaveNetModelT<fs::A1_12_6>>(implementation);
        case ModelImplementation::FixedA1_8_4: return std::make_unique<InternalWaveNetModelT<fs::A1_8_4>>(implementation);
        case ModelImplementation::FixedA1_4_2: return std::make_unique<InternalWaveNetModelT<fs::A1_4_2>>(implementation);
        case ModelImplementation::FixedA2_3: return std::make_unique<InternalWaveNetModelT<fs::A2_3>>(implementation);
        case ModelImplementation::FixedA2_8: return std::make_unique<InternalWaveNetModelT<fs::A2_8>>(implementation);
        default: return nullptr;
    }
}

}  // namespace VazevaReviv
