#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "core/audio_types.h"

// Declared weak so that builds without the sanitizer runtime still link.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*))
    __attribute__((weak));

// Buffers, signals and measurements shared by the drive tests.
namespace tavrix::dsp::nodes::testing {

constexpr double kPi = 3.14159265358979323846;

// Owns C channels of n frames and hands out a view over them.
class DriveBlock {
public:
    DriveBlock(int channels, int frames) : data_(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames))) {
        for (auto& ch : data_) ptrs_.push_back(ch.data());
    }
    AudioBufferView view() { return {ptrs_.data(), static_cast<int32_t>(ptrs_.size()), frames()}; }
    int32_t frames() const { return data_.empty() ? 0 : static_cast<int32_t>(data_[0].size()); }
    // Element access only: assigning a whole vector would move the storage under the view.
    float* operator[](int c) { return data_[static_cast<size_t>(c)].data(); }
    const std::vector<float>& channel(int c) const { return data_[static_cast<size_t>(c)]; }
    void set(int c, const std::vector<float>& v) { std::copy_n(v.begin(), std::min(v.size(), data_[static_cast<size_t>(c)].size()), data_[static_cast<size_t>(c)].begin()); }
    void fill(float v) {
        for (auto& ch : data_) std::fill(ch.begin(), ch.end(), v);
    }

private:
    std::vector<std::vector<float>> data_;
    std::vector<float*> ptrs_;
};

// Sine of amplitude a at f Hz, sample index starting at start.
inline std::vector<float> sine(double f, double a, int frames, double rate = 48000.0, long start = 0) {
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) s[static_cast<size_t>(i)] = static_cast<float>(a * std::sin(2.0 * kPi * f * double(start + i) / rate));
    return s;
}

// Runs a mono or stereo signal through process in blocks of the given size; the same signal
// feeds every channel. Returns channel 0's output (and channel 1's in out1 when asked).
template <class Process>
std::vector<float> runBlocks(const std::vector<float>& input, int channels, int blockFrames, Process&& process,
                             std::vector<float>* out1 = nullptr) {
    std::vector<float> out0(input.size());
    if (out1) out1->assign(input.size(), 0.0f);
    for (size_t pos = 0; pos < input.size(); pos += static_cast<size_t>(blockFrames)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(blockFrames), input.size() - pos));
        DriveBlock b(channels, n);
        for (int c = 0; c < channels; ++c) std::copy_n(input.begin() + static_cast<long>(pos), n, b[c]);
        AudioBufferView v = b.view();
        process(v);
        std::copy_n(b[0], n, out0.begin() + static_cast<long>(pos));
        if (out1 && channels > 1) std::copy_n(b[1], n, out1->begin() + static_cast<long>(pos));
    }
    return out0;
}

inline float peakAbs(const std::vector<float>& x, size_t from = 0) {
    float p = 0.0f;
    for (size_t i = from; i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

inline bool allFinite(const std::vector<float>& x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// Power spectrum (|X|^2 per bin, bins 0..N/2) of x[0..N) under a 4-term Blackman-Harris window;
// N is a power of two.
inline std::vector<double> powerSpectrum(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = 2.0 * kPi * double(i) / double(n);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = x[i] * w;
    }
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * kPi / double(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
    std::vector<double> p(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) p[k] = std::norm(a[k]);
    return p;
}

// Counts heap allocations made between start() and stop() through the sanitizer allocator's
// hooks; available() is false in builds without AddressSanitizer.
class AllocationCounter {
public:
    static bool available() {
        static const bool installed =
            __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
        return installed;
    }
    static void start() {
        count().store(0);
        counting().store(true);
    }
    static long stop() {
        counting().store(false);
        return count().load();
    }

private:
    static std::atomic<bool>& counting() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<long>& count() {
        static std::atomic<long> n{0};
        return n;
    }
    static void onMalloc(const volatile void*, size_t) {
        if (counting().load(std::memory_order_relaxed)) count().fetch_add(1, std::memory_order_relaxed);
    }
    static void onFree(const volatile void*) {}
};

}  // namespace tavrix::dsp::nodes::testing
