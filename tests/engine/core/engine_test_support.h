#pragma once

#include <vector>

#include "core/engine_handle.h"
#include "tavrix_engine/tavrix_engine.h"

namespace tavrix::test {

// Stereo block owned by the test, viewable as float** for the C interface.
struct StereoBlock {
    std::vector<float> left, right;
    float* ptrs[2];
    explicit StereoBlock(int frames, float l = 0.0f, float r = 0.0f) : left(static_cast<size_t>(frames), l), right(static_cast<size_t>(frames), r) {
        ptrs[0] = left.data();
        ptrs[1] = right.data();
    }
    int frames() const { return static_cast<int>(left.size()); }
    void fill(float l, float r) {
        std::fill(left.begin(), left.end(), l);
        std::fill(right.begin(), right.end(), r);
    }
};

struct EngineDeleter {
    void operator()(TavrixEngineHandle* h) const { tavrix_engine_destroy(h); }
};
using EnginePtr = std::unique_ptr<TavrixEngineHandle, EngineDeleter>;

inline EnginePtr makePreparedEngine(double rate = 48000.0, int block = 128, int channels = 2) {
    EnginePtr e(tavrix_engine_create());
    tavrix_engine_prepare(e.get(), rate, block, channels);
    return e;
}

// Every node bypassed and settled, so the chain is exactly transparent and the spine's own
// arithmetic can be measured.
inline EnginePtr makeTransparentEngine(double rate = 48000.0, int block = 128, int channels = 2) {
    EnginePtr e = makePreparedEngine(rate, block, channels);
    for (int n = 0; n < 13; ++n) tavrix_engine_set_node_state(e.get(), n, 2);
    tavrix_engine_prepare(e.get(), rate, block, channels);
    return e;
}

inline void process(TavrixEngineHandle* h, StereoBlock& b) { tavrix_engine_process(h, b.ptrs, 2, b.frames()); }

}  // namespace tavrix::test
