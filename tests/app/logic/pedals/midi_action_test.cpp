#include "features/pedals/application/tavrix_midi_action.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace tavrix {
namespace {

using T = TavrixMidiActionType;
using Action = std::optional<TavrixMidiAction>;

Action card(int n) { return TavrixMidiAction{T::selectCard, n, 0.0}; }
Action plain(T type) { return TavrixMidiAction{type, 0, 0.0}; }
Action valued(T type, double v) { return TavrixMidiAction{type, 0, v}; }

std::string describe(const TavrixMidiMessage& m) {
    std::ostringstream out;
    out << std::hex << "{0x" << m.status << ", " << std::dec << m.data1 << ", " << m.data2 << "}";
    return out.str();
}

TEST(MidiActionTest, FixedMapOnEveryChannel) {
    struct Case {
        int kind;  // status high four bits
        int data1;
        int data2;
        Action expected;
    } cases[] = {
        // Program p selects display position (p AND 7) + 1; the value byte plays no part.
        {0xC0, 0, 0, card(0)},
        {0xC0, 7, 0, card(7)},
        {0xC0, 8, 0, card(0)},
        {0xC0, 9, 0, card(1)},
        {0xC0, 127, 55, card(7)},
        // The two pedals: the value scaled to 0..1.
        {0xB0, 7, 0, valued(T::volumePedal, 0.0)},
        {0xB0, 7, 2, valued(T::volumePedal, 2.0 / 127.0)},
        {0xB0, 7, 127, valued(T::volumePedal, 1.0)},
        {0xB0, 11, 0, valued(T::expressionMorph, 0.0)},
        {0xB0, 11, 64, valued(T::expressionMorph, 64.0 / 127.0)},
        {0xB0, 11, 127, valued(T::expressionMorph, 1.0)},
        // CC 80: pressed and released, split at 64.
        {0xB0, 80, 127, plain(T::morphPress)},
        {0xB0, 80, 64, plain(T::morphPress)},
        {0xB0, 80, 63, plain(T::morphRelease)},
        {0xB0, 80, 0, plain(T::morphRelease)},
        // The switches act from 64 on; below it they give nothing.
        {0xB0, 81, 64, plain(T::cleanToggle)},
        {0xB0, 81, 127, plain(T::cleanToggle)},
        {0xB0, 81, 63, std::nullopt},
        {0xB0, 82, 64, plain(T::nextPreset)},
        {0xB0, 82, 63, std::nullopt},
        {0xB0, 83, 64, plain(T::previousPreset)},
        {0xB0, 83, 63, std::nullopt},
        {0xB0, 85, 64, plain(T::phaserToggle)},
        {0xB0, 85, 0, std::nullopt},
        // Controllers outside the map, the wah switch's CC 84 among them.
        {0xB0, 0, 127, std::nullopt},
        {0xB0, 1, 127, std::nullopt},
        {0xB0, 64, 127, std::nullopt},
        {0xB0, 84, 127, std::nullopt},
        {0xB0, 86, 127, std::nullopt},
        {0xB0, 127, 127, std::nullopt},
        // Other message kinds, even with map numbers in their data bytes.
        {0x80, 7, 127, std::nullopt},
        {0x90, 11, 100, std::nullopt},
        {0xA0, 80, 127, std::nullopt},
        {0xD0, 3, 0, std::nullopt},
        {0xE0, 81, 127, std::nullopt},
    };
    for (const auto& c : cases) {
        for (int channel = 0; channel < 16; ++channel) {
            const TavrixMidiMessage message{c.kind | channel, c.data1, c.data2};
            EXPECT_EQ(tavrixMidiAction(message), c.expected) << describe(message);
        }
    }
}

}  // namespace
}  // namespace tavrix
