#include "nodes/cabinet_ir_node.h"

#include <algorithm>
#include <cstring>
#include <cassert>
#include <cstdio>

#include "dsp/dsp_primitives.h"
#include "nodes/ir_wav_loader.h"

namespace tavrix::dsp::nodes {
namespace {

using Complex = std::complex<float>;

constexpr int32_t kFadeLength = 4;  // partitions

int32_t nextPowerOfTwo(int32_t n) {
    int32_t p = 1;
    while (p < n) p *= 2;
    return p;
}

void printLine(const char* text) {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}

}  // namespace

CabinetIrNode::~CabinetIrNode() {
    delete publishedIr_.exchange(nullptr);
    delete activeIr_;
    delete previousIr_;
    releaseRetired();
}

void CabinetIrNode::prepare(const AudioConfig& config) {
    config_ = config;
    partitionSize_ = std::max<int32_t>(1, config.blockFrames);
    fftSize_ = nextPowerOfTwo(2 * partitionSize_);
    binCount_ = fftSize_ / 2 + 1;
    fft_ = RealFft(fftSize_);
    maxPartitions_ = std::max<int32_t>(1, (partitionSize_ + 8191) / partitionSize_);

    const auto p = static_cast<size_t>(partitionSize_);
    const auto n = static_cast<size_t>(fftSize_);
    const auto bins = static_cast<size_t>(binCount_);
    for (ConvolverChannel& ch : channels_) {
        ch.previousInput.assign(p, 0.0f);
        ch.inputBlock.assign(p, 0.0f);
        ch.spectra.assign(static_cast<size_t>(maxPartitions_) * bins, Complex{});
        ch.head = 0;
        ch.scratch.assign(n, 0.0f);
        ch.previousScratch.assign(n, 0.0f);
        ch.accumulator.assign(bins, Complex{});
        ch.previousAccumulator.assign(bins, Complex{});
        ch.fadePartitions = kFadeLength;
        ch.inputFill = 0;
        ch.outputFifo.assign(2 * p, 0.0f);
        ch.fifoCapacity = 2 * partitionSize_;
        ch.fifoWrite = ch.fifoRead = ch.fifoCount = 0;
    }
    lockstep_ = true;

    delete activeIr_;
    activeIr_ = nullptr;
    delete previousIr_;
    previousIr_ = nullptr;
    setImpulseResponse(loadedIr_.load());
}

void CabinetIrNode::setImpulseResponse(std::shared_ptr<const ImpulseResponse> ir) {
    releaseRetired();

    auto prepared = std::make_unique<PreparedIr>();
    const int32_t p = partitionSize_;
    const int32_t n = fftSize_;
    if (ir && !ir->samples.empty() && n > 0 && p > 0) {
        const auto length = static_cast<int64_t>(ir->samples.size());
        const auto count = static_cast<int32_t>(std::min<int64_t>(maxPartitions_, (length + p - 1) / p));
        std::vector<float> frame(static_cast<size_t>(n));
        prepared->partitions.reserve(static_cast<size_t>(count));
        for (int32_t part = 0; part < count; ++part) {
            std::fill(frame.begin(), frame.end(), 0.0f);
            for (int32_t j = 0; j < p; ++j) {
                const int64_t index = static_cast<int64_t>(part) * p + j;
                if (index < length) frame[static_cast<size_t>(j)] = ir->samples[static_cast<size_t>(index)];
            }
            std::vector<Complex> spectrum(static_cast<size_t>(binCount_));
            fft_.forward(frame.data(), spectrum.data());
            prepared->partitions.push_back(std::move(spectrum));
        }
        prepared->partitionCount = count;
    }

    // A response the audio thread never took is still ours to free.
    delete publishedIr_.exchange(prepared.release(), std::memory_order_acq_rel);
    loadedIr_.store(std::move(ir));
}

void CabinetIrNode::process(AudioBufferView& view) {
    // Take a new response only when the one it displaces can be parked.
    if (publishedIr_.load(std::memory_order_relaxed) != nullptr && hasFreeRetireSlot()) {
        PreparedIr* next = publishedIr_.exchange(nullptr, std::memory_order_acq_rel);
        if (next != nullptr) {
            const bool crossfade = activeIr_ != nullptr && activeIr_->partitionCount > 0 && next->partitionCount > 0;
            if (crossfade) {
                // A change still fading loses its older side; the one playing becomes the previous.
                if (previousIr_ != nullptr) {
                    // Cannot fail: a slot was free and only this thread fills them.
                    [[maybe_unused]] const bool parked = retire(previousIr_);
                    assert(parked);
                }
                previousIr_ = activeIr_;
                for (ConvolverChannel& ch : channels_) ch.fadePartitions = 0;
            } else {
                // No fade into or out of pass-through, and none resumed later from a stale pair.
                if (activeIr_ != nullptr) {
                    [[maybe_unused]] const bool parked = retire(activeIr_);
                    assert(parked);
                }
                if (previousIr_ != nullptr && hasFreeRetireSlot()) {
                    retire(previousIr_);
                    previousIr_ = nullptr;
                }
                for (ConvolverChannel& ch : channels_) ch.fadePartitions = kFadeLength;
            }
            activeIr_ = next;
        }
    }

    if (activeIr_ == nullptr || activeIr_->partitionCount == 0 || partitionSize_ == 0) return;

    const int32_t channelCount = std::min<int32_t>(view.channelCount, 2);
    const size_t bytes = sizeof(float) * static_cast<size_t>(std::max(0, view.frameCount));
    bool copyRight = false;
    if (lockstep_) {
        if (channelCount == 2 && view.channels[0] != view.channels[1] &&
            std::memcmp(view.channels[0], view.channels[1], bytes) == 0) {
            copyRight = true;
        } else {
            copyState(channels_[0], channels_[1]);
            lockstep_ = false;
        }
    }
    for (int32_t c = 0; c < (copyRight ? 1 : channelCount); ++c) {
        processChannel(channels_[static_cast<size_t>(c)], view.channels[c], view.frameCount);
    }
    if (copyRight) std::memcpy(view.channels[1], view.channels[0], bytes);

    if (previousIr_ != nullptr && channels_[0].fadePartitions >= kFadeLength &&
        (view.channelCount < 2 || lockstep_ || channels_[1].fadePartitions >= kFadeLength)) {
        if (retire(previousIr_)) previousIr_ = nullptr;
    }
}

void CabinetIrNode::copyState(const ConvolverChannel& from, ConvolverChannel& to) {
    std::copy(from.previousInput.begin(), from.previousInput.end(), to.previousInput.begin());
    std::copy(from.spectra.begin(), from.spectra.end(), to.spectra.begin());
    to.head = from.head;
    std::copy(from.scratch.begin(), from.scratch.end(), to.scratch.begin());
    std::copy(from.previousScratch.begin(), from.previousScratch.end(), to.previousScratch.begin());
    std::copy(from.accumulator.begin(), from.accumulator.end(), to.accumulator.begin());
    std::copy(from.previousAccumulator.begin(), from.previousAccumulator.end(), to.previousAccumulator.begin());
    to.fadePartitions = from.fadePartitions;
    std::copy(from.inputBlock.begin(), from.inputBlock.end(), to.inputBlock.begin());
    to.inputFill = from.inputFill;
    std::copy(from.outputFifo.begin(), from.outputFifo.end(), to.outputFifo.begin());
    to.fifoCapacity = from.fifoCapacity;
    to.fifoWrite = from.fifoWrite;
    to.fifoRead = from.fifoRead;
    to.fifoCount = from.fifoCount;
}

// Works in pieces of at most one partition so that any block length keeps the output ring
// within its 2P samples; blocks up to the prepared size are a single piece.
void CabinetIrNode::processChannel(ConvolverChannel& ch, float* x, int32_t n) {
    const int32_t p = partitionSize_;
    for (int32_t offset = 0; offset < n; offset += p) {
        const int32_t m = std::min(p, n - offset);
        float* piece = x + offset;
        for (int32_t i = 0; i < m; ++i) {
            // One non-finite sample in the frequency-domain delay line would silence every
            // partition it passes through.
            ch.inputBlock[static_cast<size_t>(ch.inputFill++)] = sanitizeSample(piece[i]);
            if (ch.inputFill == p) {
                processPartition(ch);
                for (int32_t k = 0; k < p; ++k) {
                    ch.outputFifo[static_cast<size_t>(ch.fifoWrite)] = ch.inputBlock[static_cast<size_t>(k)];
                    ch.fifoWrite = (ch.fifoWrite + 1) % ch.fifoCapacity;
                    if (ch.fifoCount < ch.fifoCapacity) ++ch.fifoCount;
                }
                ch.inputFill = 0;
            }
        }
        for (int32_t i = 0; i < m; ++i) {
            if (ch.fifoCount < 1) {
                piece[i] = 0.0f;
            } else {
                piece[i] = ch.outputFifo[static_cast<size_t>(ch.fifoRead)];
                --ch.fifoCount;
                ch.fifoRead = (ch.fifoRead + 1) % ch.fifoCapacity;
            }
        }
    }
}

// Overlap-save: transform [previous partition | this partition], multiply-add against every
// partition of the response, keep the second half of the inverse. The input block is replaced by
// its output.
void CabinetIrNode::processPartition(ConvolverChannel& ch) {
    const int32_t p = partitionSize_;
    const int32_t n = fftSize_;
    float* frame = ch.scratch.data();
    std::copy(ch.previousInput.begin(), ch.previousInput.end(), frame);
    std::copy(ch.inputBlock.begin(), ch.inputBlock.end(), frame + p);
    std::fill(frame + 2 * p, frame + n, 0.0f);
    std::copy(ch.inputBlock.begin(), ch.inputBlock.end(), ch.previousInput.begin());

    fft_.forward(frame, ch.spectra.data() + static_cast<size_t>(ch.head) * static_cast<size_t>(binCount_));

    accumulate(ch, *activeIr_, ch.accumulator.data());
    fft_.inverse(ch.accumulator.data(), ch.scratch.data());

    const bool crossfading = previousIr_ != nullptr && ch.fadePartitions < kFadeLength;
    if (crossfading) {
        accumulate(ch, *previousIr_, ch.previousAccumulator.data());
        fft_.inverse(ch.previousAccumulator.data(), ch.previousScratch.data());
    }
    ch.head = (ch.head + 1) % maxPartitions_;

    const float size = static_cast<float>(n);
    if (crossfading) {
        const float quarterSpan = static_cast<float>(kFadeLength * p);
        const float base = static_cast<float>(ch.fadePartitions) * 0.25f;
        for (int32_t k = 0; k < p; ++k) {
            const float fresh = ch.scratch[static_cast<size_t>(p + k)] / size;
            const float old = ch.previousScratch[static_cast<size_t>(p + k)] / size;
            ch.inputBlock[static_cast<size_t>(k)] = old + (fresh - old) * (static_cast<float>(k) / quarterSpan + base);
        }
        ++ch.fadePartitions;
    } else {
        for (int32_t k = 0; k < p; ++k) ch.inputBlock[static_cast<size_t>(k)] = ch.scratch[static_cast<size_t>(p + k)] / size;
    }
}

void CabinetIrNode::accumulate(const ConvolverChannel& ch, const PreparedIr& ir, Complex* out) const {
    const int32_t bins = binCount_;
    std::fill(out, out + bins, Complex{});
    const int32_t count = std::min(ir.partitionCount, maxPartitions_);
    for (int32_t j = 0; j < count; ++j) {
        int32_t slot = (ch.head - j) % maxPartitions_;
        if (slot < 0) slot += maxPartitions_;
        const Complex* s = ch.spectra.data() + static_cast<size_t>(slot) * static_cast<size_t>(bins);
        const Complex* h = ir.partitions[static_cast<size_t>(j)].data();
        for (int32_t b = 0; b < bins; ++b) {
            out[b] = {out[b].real() + (s[b].real() * h[b].real() - s[b].imag() * h[b].imag()),
                      out[b].imag() + (s[b].real() * h[b].imag() + s[b].imag() * h[b].real())};
        }
    }
}

bool CabinetIrNode::hasFreeRetireSlot() const {
    for (const auto& slot : retiredIr_) {
        if (slot.load(std::memory_order_acquire) == nullptr) return true;
    }
    return false;
}

bool CabinetIrNode::retire(PreparedIr* ir) {
    for (auto& slot : retiredIr_) {
        PreparedIr* expected = nullptr;
        if (slot.compare_exchange_strong(expected, ir, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void CabinetIrNode::releaseRetired() {
    for (auto& slot : retiredIr_) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

bool loadCabinetIr(bool enginePrepared, double preparedSampleRate, CabinetIrNode* cabinetNode,
                   const std::u16string& path, const char* displayPath) {
    if (!enginePrepared) {
        printLine("TAVRIX CAB: no IR loaded - BYPASS (engine ainda nao foi preparado)");
        return false;
    }
    std::shared_ptr<ImpulseResponse> ir = loadImpulseResponseWav(path, displayPath, preparedSampleRate);
    if (!ir) return false;
    if (cabinetNode != nullptr) {
        cabinetNode->setImpulseResponse(std::move(ir));
        return true;
    }
    printLine("TAVRIX CAB: no IR loaded - BYPASS (no Cabinet nao encontrado no grafo)");
    return false;
}

}  // namespace tavrix::dsp::nodes
