#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "neural/models/model_implementation.h"
#include "neural/models/neural_model.h"

// Shape tests that send the commonest .nam WaveNet shapes to the fixed-size models, and the
// process-wide list of fixed-size A1 definitions.
namespace VazevaReviv {

inline constexpr std::array<int, 23> kA2DilationTable{1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41,
                                                      101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};
inline constexpr std::array<int, 23> kA2KernelSizeTable{6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
                                                        6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
inline constexpr std::array<int, 10> kFullDilationTable{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
inline constexpr std::array<int, 7> kShortDilationTable{1, 2, 4, 8, 16, 32, 64};
inline constexpr std::array<int, 13> kLongDilationTable{128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};

// True when value is an array equal, entry by entry as numbers, to the table. An object with as many
// members as the table raises the JSON library's operator[] type error.
template <size_t N>
bool jsonEqualsTable(const Json& value, const std::array<int, N>& table);

// One compiled-in fixed-size A1 WaveNet.
class InternalWaveNetDefinitionBase {
public:
    virtual ~InternalWaveNetDefinitionBase() = default;
    // [control thread] A new model of this size, without weights.
    virtual std::unique_ptr<NeuralModel> createModel() const = 0;
    virtual int32_t channels() const = 0;
    virtual int32_t headSize() const = 0;
    // The routing decision this definition stands for.
    virtual ModelImplementation implementation() const = 0;
};

template <int32_t C, int32_t H>
class InternalA1WaveNetDefinitionT final : public InternalWaveNetDefinitionBase {
public:
    std::unique_ptr<NeuralModel> createModel() const override;
    int32_t channels() const override { return C; }
    int32_t headSize() const override { return H; }
    ModelImplementation implementation() const override;
};

// [control thread] Appends the four A1 definitions (16/8, 12/6, 8/4, 4/2) once per process.
void registerWaveNetDefinitions();
// [any thread] The registered definitions, in registration order.
const std::vector<std::unique_ptr<InternalWaveNetDefinitionBase>>& waveNetDefinitions();
// First registered definition with these sizes, or null.
const InternalWaveNetDefinitionBase* findWaveNetDefinition(int64_t channels, int64_t headSize);

// The A2 selection for a config "layers" of exactly one entry: FixedA2_3, FixedA2_8 or None.
ModelImplementation selectFixedA2(const Json& layers);
// The A1 shape test for a config "layers" of exactly two entries: the matching definition or null.
// Raises the JSON library's errors for missing or mistyped required keys.
const InternalWaveNetDefinitionBase* matchA1Shape(const Json& layers);
// The A2 fast-shape test over the whole file.
bool matchesA2FastShape(const Json& file);

// Whether the fixed-size models would play these layer arrays as the file asks: the A1 models run
// kernel size 3 with tanh, the A2 models the A2 kernel sizes with leaky ReLU of slope 0.01. The
// dilation and size tests above do not look at either. Never raises.
bool fixedA1HonoursLayers(const Json& layers);
bool fixedA2HonoursLayers(const Json& layers);

}  // namespace VazevaReviv
