#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/audio_node.h"
#include "dsp/convolution_fft.h"
#include "nodes/impulse_response.h"

namespace tavrix::dsp::nodes {

// Speaker cabinet: convolves each of the first two channels with one mono impulse response of up
// to 8192 samples, uniformly partitioned in the frequency domain with partitions as long as the
// prepared block, so blocks of the prepared size pass with no added latency.
//
// Hand-over: the control thread builds an immutable PreparedIr and leaves it in a one-slot mailbox
// (publishedIr); the audio thread takes it out with an exchange and then owns it, crossfades to it
// over four partitions, and parks every response it lets go of in a retire slot. Only the control
// thread frees: slots are emptied at the next setImpulseResponse, at prepare and in the destructor,
// and a mailbox entry the audio thread never took is freed when the next one replaces it.
// Spectra start on a cache line, so that whole-vector loads of them never straddle two lines.
template <typename T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    CacheLineAllocator() = default;
    template <typename U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, size_t) { ::operator delete(p, kAlignment); }
    friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};
using SpectrumBuffer = std::vector<float, CacheLineAllocator<float>>;

class CabinetIrNode final : public IAudioNode {
public:
    // One impulse response cut into partitions and transformed; immutable once published.
    struct PreparedIr {
        // partitionCount spectra in a row, each M real parts then M imaginary parts (ConvolutionFft's layout)
        SpectrumBuffer partitions;
        int32_t partitionCount = 0;
    };

    CabinetIrNode() = default;
    // [control thread, audio stopped]
    ~CabinetIrNode() override;
    CabinetIrNode(const CabinetIrNode&) = delete;
    CabinetIrNode& operator=(const CabinetIrNode&) = delete;

    // [control thread, audio stopped] Sizes every buffer and partitions the stored response again.
    void prepare(const AudioConfig& config) override;
    // [audio thread] Convolves channels 0 and 1 in place; passes the block untouched without a response.
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "CabinetIR"; }
    // [any thread]
    bool keepsTailWhenBypassed() const override { return false; }

    // [control thread, also while audio runs] Partitions, transforms and publishes ir (null or empty:
    // pass-through) and keeps it for the next prepare. Frees what the audio thread has retired.
    void setImpulseResponse(std::shared_ptr<const ImpulseResponse> ir);

    // [control thread] The response last set, kept across prepares.
    std::shared_ptr<const ImpulseResponse> loadedImpulseResponse() const { return loadedIr_.load(); }
    // [control thread] Sizes of the last prepare: partition length P, transform size N, partitions K.
    int32_t partitionSize() const { return partitionSize_; }
    int32_t fftSize() const { return fftSize_; }
    int32_t maxPartitions() const { return maxPartitions_; }

private:
    struct ConvolverChannel {
        std::vector<float> previousInput;                   // P
        SpectrumBuffer spectra;                             // K x 2M, frequency-domain delay line
        int32_t head = 0;
        std::vector<float> scratch;                         // N: transform input, then the new output
        std::vector<float> previousScratch;                 // N: output of the previous response
        SpectrumBuffer accumulator;                         // 2M
        SpectrumBuffer previousAccumulator;                 // 2M
        int32_t fadePartitions = 4;
        std::vector<float> inputBlock;                      // P
        int32_t inputFill = 0;
        std::vector<float> outputFifo;                      // 2P
        int32_t fifoCapacity = 0;
        int32_t fifoWrite = 0, fifoRead = 0, fifoCount = 0;
    };

    static constexpr int kRetireSlots = 8;

    void processChannel(ConvolverChannel& ch, float* x, int32_t n);
    static void copyState(const ConvolverChannel& from, ConvolverChannel& to);  // same sizes, no allocation
    void processPartition(ConvolverChannel& ch);
    void accumulate(const ConvolverChannel& ch, const PreparedIr& ir, float* out) const;
    bool hasFreeRetireSlot() const;
    bool retire(PreparedIr* ir);  // [audio thread]
    void releaseRetired();        // [control thread]

    AudioConfig config_;
    int32_t partitionSize_ = 0;
    int32_t fftSize_ = 0;
    int32_t spectrumLength_ = 0;  // M = N/2
    int32_t maxPartitions_ = 1;
    ConvolutionFft fft_;
    std::array<ConvolverChannel, 2> channels_;
    // Both channels have heard the same samples since prepare: the right one's convolution is the
    // left one's, so it is not computed; its state is copied over when the inputs part.
    bool lockstep_ = true;

    std::atomic<std::shared_ptr<const ImpulseResponse>> loadedIr_;
    std::atomic<PreparedIr*> publishedIr_{nullptr};
    PreparedIr* activeIr_ = nullptr;    // audio thread (prepare and destructor while it is stopped)
    PreparedIr* previousIr_ = nullptr;  // audio thread, during a change
    std::array<std::atomic<PreparedIr*>, kRetireSlots> retiredIr_{};
};

// [control thread] The engine-side load behind tavrix_engine_load_cabinet_ir and
// tavrix_engine_load_cabinet_ir_utf8. enginePrepared and preparedSampleRate describe the engine's
// last prepare; cabinetNode is the graph's node 5, null when the graph has none. Prints the
// refusal lines, reads the file with loadImpulseResponseWav and hands the response to the node.
bool loadCabinetIr(bool enginePrepared, double preparedSampleRate, CabinetIrNode* cabinetNode,
                   const std::u16string& path, const char* displayPath);

}  // namespace tavrix::dsp::nodes
