/*
 * Gives each model implementation an English name and builds from it the error for one that cannot
 * be created.
 */
#include "neural/models/model_implementation.h"

namespace VazevaReviv {

const char* implementationName(ModelImplementation implementation) {
    switch (implementation) {
        case ModelImplementation::None: return "no model";
        case ModelImplementation::LstmDyn: return "the run-time-sized LSTM model";
        case ModelImplementation::WaveNetDyn: return "the run-time-sized WaveNet model";
        case ModelImplementation::FixedA1_16_8: return "the fixed-size A1 16/8 WaveNet model";
        case ModelImplementation::FixedA1_12_6: return "the fixed-size A1 12/6 WaveNet model";
        case ModelImplementation::FixedA1_8_4: return "the fixed-size A1 8/4 WaveNet model";
        case ModelImplementation::FixedA1_4_2: return "the fixed-size A1 4/2 WaveNet model";
        case ModelImplementation::FixedA2_3: return "the fixed-size A2 WaveNet model with 3 channels";
        case ModelImplementation::FixedA2_8: return "the fixed-size A2 WaveNet model with 8 channels";
        case ModelImplementation::ModelCore: return "the neural amp model core";
        case ModelImplementation::ScalableComposite: return "the composite (container) model";
        case ModelImplementation::LayerLibrary: return "the layer-library model";
    }
    // Reached only by a value that is no enumerator, such as a cast integer. The switch has no
    // default, so a compiler that checks enum switches can point out an enumerator added without a
    // name.
    return "an unknown implementation";
}

// The name goes into the text and the value is kept beside it, so callers can test
// implementation() and a reworded name does not disturb them.
UnavailableModelError::UnavailableModelError(ModelImplementation implementation)
    : std::runtime_error(std::string("This model needs ") + implementationName(implementation) +
                         ", which is not available in this version of the engine"),
      implementation_(implementation) {}

}  // namespace VazevaReviv
