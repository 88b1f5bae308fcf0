/*
 * Turns lists of kernel sizes and dilations into concrete WaveNet model types at compile time.
 * Layers pairs one kernel size with each dilation, ArrayOf unpacks that tuple into
 * WaveNetLayerArrayT, and A1Net and A2Net chain the arrays into a model. The lists must stay equal
 * to the tables the JSON shape tests compare with, or a file would reach a network of another
 * shape.
 */
#pragma once

#include "neural/models/fixed_wavenet/fixed_wavenet.h"

// The six compiled-in shapes: four two-array A1 networks and two one-array A2 networks.
namespace VazevaReviv::fixed_shapes {

template <int K, int... D>
using Layers = std::tuple<LayerShape<K, D>...>;

template <int In, int C, int H, int HK, bool HeadBias, FixedActivation Act, bool HeadOnlyLast, typename List>
struct ArrayOf;
// Deducing S... from the tuple takes a partial specialisation; a List that is not a std::tuple
// fails to compile.
template <int In, int C, int H, int HK, bool HeadBias, FixedActivation Act, bool HeadOnlyLast, typename... S>
struct ArrayOf<In, C, H, HK, HeadBias, Act, HeadOnlyLast, std::tuple<S...>> {
    using type = WaveNetLayerArrayT<In, C, H, HK, HeadBias, Act, HeadOnlyLast, S...>;
};

using Full = Layers<3, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512>;
using Short = Layers<3, 1, 2, 4, 8, 16, 32, 64>;
using Long = Layers<3, 128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512>;
using A2List = std::tuple<LayerShape<6, 1>, LayerShape<6, 3>, LayerShape<6, 7>, LayerShape<6, 17>, LayerShape<6, 41>,
                          LayerShape<6, 101>, LayerShape<6, 239>, LayerShape<6, 1>, LayerShape<6, 3>, LayerShape<6, 7>,
                          LayerShape<6, 17>, LayerShape<6, 41>, LayerShape<6, 101>, LayerShape<6, 239>,
                          LayerShape<15, 1>, LayerShape<15, 13>, LayerShape<6, 1>, LayerShape<6, 3>, LayerShape<6, 7>,
                          LayerShape<6, 17>, LayerShape<6, 41>, LayerShape<6, 101>, LayerShape<6, 239>>;

constexpr auto kTanh = FixedActivation::FastTanh;
constexpr auto kLeaky = FixedActivation::LeakyRelu;

// A1Net<16, 8> goes from 1 input to 16 channels with a head of 8, then from 16 inputs to 8
// channels with a head of 1.
template <int C, int H, typename First, typename Second>
using A1Net = WaveNetModelT<typename ArrayOf<1, C, H, 1, false, kTanh, false, First>::type,
                            typename ArrayOf<C, H, 1, 1, true, kTanh, true, Second>::type>;

using A1_16_8 = A1Net<16, 8, Full, Full>;
using A1_12_6 = A1Net<12, 6, Short, Long>;
using A1_8_4 = A1Net<8, 4, Short, Long>;
using A1_4_2 = A1Net<4, 2, Short, Long>;
template <int C>
using A2Net = WaveNetModelT<typename ArrayOf<1, C, 1, 16, true, kLeaky, false, A2List>::type>;
using A2_3 = A2Net<3>;
using A2_8 = A2Net<8>;

}  // namespace VazevaReviv::fixed_shapes
