#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The implementations the model loader can hand a file to. Those whose code is not part of this
// build are refused with UnavailableModelError, which names what is missing; tests read the
// routing decision from it.
namespace VazevaReviv {

enum class ModelImplementation : int32_t {
    None = 0,             // no model (null result)
    LstmDyn,              // InternalLSTMModelDyn
    WaveNetDyn,           // InternalWaveNetModelDyn
    FixedA1_16_8,         // fixed-size WaveNets
    FixedA1_12_6,
    FixedA1_8_4,
    FixedA1_4_2,
    FixedA2_3,
    FixedA2_8,
    ModelCore,            // NAMModel on the neural amp model core
    ScalableComposite,    // ScalableCompositeModel for "SlimmableContainer" files
    LayerLibrary,         // LayerKitModelDyn for Keras-style files
};

// English name of an implementation, as used in messages.
const char* implementationName(ModelImplementation implementation);

class UnavailableModelError : public std::runtime_error {
public:
    explicit UnavailableModelError(ModelImplementation implementation);
    ModelImplementation implementation() const { return implementation_; }

private:
    ModelImplementation implementation_;
};

}  // namespace VazevaReviv
