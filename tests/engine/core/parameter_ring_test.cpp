#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/parameter_ring.h"

namespace tavrix {
namespace {

TEST(ParameterRing, HoldsAtMost1024AndKeepsOrder) {
    ParameterRing ring;
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(ring.push({0, i, 0.0f}));
    EXPECT_FALSE(ring.push({0, 1024, 0.0f}));
    ParameterMessage m;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_TRUE(ring.pop(m));
        ASSERT_EQ(m.param, i);
    }
    EXPECT_FALSE(ring.pop(m));
}

// A producer racing the consumer: every message arrives once, in order, none invented.
TEST(ParameterRing, ProducerRacingConsumerLosesAndDuplicatesNothing) {
    ParameterRing ring;
    constexpr int kMessages = 200000;
    std::thread producer([&] {
        for (int i = 0; i < kMessages; ++i)
            while (!ring.push({10, i, static_cast<float>(i)})) std::this_thread::yield();
    });
    int expected = 0;
    ParameterMessage m;
    while (expected < kMessages) {
        // Drain in bursts of at most 64, as a block does.
        for (int k = 0; k < 64 && ring.pop(m); ++k) {
            ASSERT_EQ(m.param, expected);
            ASSERT_EQ(m.value, static_cast<float>(expected));
            ++expected;
        }
    }
    producer.join();
    EXPECT_FALSE(ring.pop(m));
}

}  // namespace
}  // namespace tavrix
