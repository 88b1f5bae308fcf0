/*
 * Convolves up to two channels with a partitioned impulse response and swaps responses while audio
 * runs. setImpulseResponse transforms a response and posts it; process claims it at the start of a
 * block, then processChannel gathers samples into partitions and processPartition transforms each
 * one, sums it against the response through accumulate and inverts the result. Displaced responses
 * go back through the retire slots to be deleted on the control side. prepare fixes the sizes that
 * all of this relies on; a response set before it is only stored, and audio passes through until
 * then.
 */
#include "nodes/cabinet_ir_node.h"

#include <algorithm>
#include <cstring>
#include <cassert>
#include <cstdio>

#include "dsp/dsp_primitives.h"
#include "nodes/ir_wav_loader.h"

namespace tavrix::dsp::nodes {
namespace {

// The fade step of 0.25 in processPartition and the initial fadePartitions in the header are tied
// to this value, so the three must change together.
constexpr int32_t kFadeLength = 4;  // partitions
// Eight floats side by side. Loads and stores go by copy: no function passes or returns a vector,
// whose registers differ between instruction sets.
typedef float Lanes __attribute__((vector_size(8 * sizeof(float))));
constexpr int32_t kLanes = 8;
constexpr int32_t kBinChunk = 2 * kLanes;  // bins summed in registers at a time

// Gives the smallest power of two not below n, and 1 for n below 2; 960 gives 1024. n must not
// exceed 2^30, the largest power an int32_t can hold.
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

// A response sits in exactly one place at a time: the mailbox, activeIr_, previousIr_ or a retire
// slot. Emptying all four therefore frees each one once.
CabinetIrNode::~CabinetIrNode() {
    delete publishedIr_.exchange(nullptr);
    delete activeIr_;
    delete previousIr_;
    releaseRetired();
}

void CabinetIrNode::prepare(const AudioConfig& config) {
    config_ = config;
    // For a block of 480 frames: P is 480, N is the power of two at or above 960, so 1024, M is
    // 512, and K is 8671 / 480 = 18, the rounded-up number of partitions that covers 8192 samples.
    partitionSize_ = std::max<int32_t>(1, config.blockFrames);
    fftSize_ = nextPowerOfTwo(2 * partitionSize_);
    spectrumLength_ = fftSize_ / 2;
    fft_ = ConvolutionFft(fftSize_);
    maxPartitions_ = std::max<int32_t>(1, (partitionSize_ + 8191) / partitionSize_);

    const auto p = static_cast<size_t>(partitionSize_);
    const auto n = static_cast<size_t>(fftSize_);
    const auto bins = 2 * static_cast<size_t>(spectrumLength_);
    for (ConvolverChannel& ch : channels_) {
        ch.previousInput.assign(p, 0.0f);
        ch.inputBlock.assign(p, 0.0f);
        ch.spectra.assign(static_cast<size_t>(maxPartitions_) * bins, 0.0f);
        ch.head = 0;
        ch.scratch.assign(n, 0.0f);
        ch.previousScratch.assign(n, 0.0f);
        ch.accumulator.assign(bins, 0.0f);
        ch.previousAccumulator.assign(bins, 0.0f);
        // A counter at kFadeLength means that no fade is running.
        ch.fadePartitions = kFadeLength;
        ch.inputFill = 0;
        ch.outputFifo.assign(2 * p, 0.0f);
        ch.fifoCapacity = 2 * partitionSize_;
        ch.fifoWrite = ch.fifoRead = ch.fifoCount = 0;
    }
    // Both channels have just been cleared to the same state, which is what lockstep requires.
    lockstep_ = true;

    // These two normally belong to the audio thread; deleting them here relies on audio being
    // stopped.
    delete activeIr_;
    activeIr_ = nullptr;
    delete previousIr_;
    previousIr_ = nullptr;
    // Spectra cut for the old sizes do not fit the new buffers, so the stored response is
    // transformed again. This also replaces a mailbox entry still waiting from before. With
    // nothing stored, an empty response is posted, which means pass-through.
    setImpulseResponse(loadedIr_.load());
}

void CabinetIrNode::setImpulseResponse(std::shared_ptr<const ImpulseResponse> ir) {
    releaseRetired();

    auto prepared = std::make_unique<PreparedIr>();
    const int32_t p = partitionSize_;
    const int32_t n = fftSize_;
    if (ir && !ir->samples.empty() && n > 0 && p > 0) {
        const auto length = static_cast<int64_t>(ir->samples.size());
        // Rounds up, then caps at K: with P 480, 1000 samples take 3 partitions, while a response
        // beyond 18 partitions is cut off after 8640 samples.
        const auto count = static_cast<int32_t>(std::min<int64_t>(maxPartitions_, (length + p - 1) / p));
        std::vector<float> frame(static_cast<size_t>(n));
        const auto m = static_cast<size_t>(spectrumLength_);
        prepared->partitions.assign(static_cast<size_t>(count) * 2 * m, 0.0f);
        for (int32_t part = 0; part < count; ++part) {
            std::fill(frame.begin(), frame.end(), 0.0f);
            // Only the first P positions are filled. The zeros after them leave room for the
            // convolution to spread without wrapping into the half that processPartition keeps.
            for (int32_t j = 0; j < p; ++j) {
                const int64_t index = static_cast<int64_t>(part) * p + j;
                if (index < length) frame[static_cast<size_t>(j)] = ir->samples[static_cast<size_t>(index)];
            }
            float* spectrum = prepared->partitions.data() + static_cast<size_t>(part) * 2 * m;
            fft_.forward(frame.data(), spectrum, spectrum + m);
        }
        prepared->partitionCount = count;
    }

    // A response the audio thread never took is still ours to free.
    delete publishedIr_.exchange(prepared.release(), std::memory_order_acq_rel);
    // The time-domain samples are kept because a later prepare may have to cut them to another
    // partition size.
    loadedIr_.store(std::move(ir));
}

void CabinetIrNode::process(AudioBufferView& view) {
    // Take a new response only when the one it displaces can be parked.
    if (publishedIr_.load(std::memory_order_relaxed) != nullptr && hasFreeRetireSlot()) {
        // The control thread may have replaced the entry since the check above, so the exchange
        // takes whichever response is newest. Its acquire side makes the finished spectra visible
        // to this thread.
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
                // Each channel counts its own fade, because each completes partitions on its own.
                for (ConvolverChannel& ch : channels_) ch.fadePartitions = 0;
            } else {
                // No fade into or out of pass-through, and none resumed later from a stale pair.
                if (activeIr_ != nullptr) {
                    [[maybe_unused]] const bool parked = retire(activeIr_);
                    assert(parked);
                }
                // Only one slot was known to be free and activeIr_ may have just taken it. If none
                // is left, previousIr_ is kept and offered again at the end of a later convolving
                // block.
                if (previousIr_ != nullptr && hasFreeRetireSlot()) {
                    retire(previousIr_);
                    previousIr_ = nullptr;
                }
                for (ConvolverChannel& ch : channels_) ch.fadePartitions = kFadeLength;
            }
            activeIr_ = next;
        }
    }

    // Pass-through returns before the lockstep test, so channel state neither advances nor drifts
    // apart meanwhile.
    if (activeIr_ == nullptr || activeIr_->partitionCount == 0 || partitionSize_ == 0) return;

    const int32_t channelCount = std::min<int32_t>(view.channelCount, 2);
    const size_t bytes = sizeof(float) * static_cast<size_t>(std::max(0, view.frameCount));
    bool copyRight = false;
    // The comparison has to precede the convolution, which overwrites the left input. A single
    // channel, a shared buffer for both or any differing bit ends lockstep, and only prepare
    // restores it.
    if (lockstep_) {
        if (channelCount == 2 && view.channels[0] != view.channels[1] &&
            std::memcmp(view.channels[0], view.channels[1], bytes) == 0) {
            copyRight = true;
        } else {
            // Copied before the left channel processes this block, so the right one resumes from
            // the state both shared at the end of the previous block.
            copyState(channels_[0], channels_[1]);
            lockstep_ = false;
        }
    }
    for (int32_t c = 0; c < (copyRight ? 1 : channelCount); ++c) {
        processChannel(channels_[static_cast<size_t>(c)], view.channels[c], view.frameCount);
    }
    if (copyRight) std::memcpy(view.channels[1], view.channels[0], bytes);

    // previousIr_ may go only when no channel still fades from it. In lockstep the right counter
    // stands still, so it is ignored. If no slot is free the pointer stays and is tried again next
    // time; the finished counters already keep it out of the sum.
    if (previousIr_ != nullptr && channels_[0].fadePartitions >= kFadeLength &&
        (view.channelCount < 2 || lockstep_ || channels_[1].fadePartitions >= kFadeLength)) {
        if (retire(previousIr_)) previousIr_ = nullptr;
    }
}

// Covers the partly filled input block and the output ring as well as the spectra, so the right
// channel can carry on in the middle of a partition. A field added to ConvolverChannel has to be
// added here too.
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
    const int32_t capacity = ch.fifoCapacity;
    float* fifo = ch.outputFifo.data();
    for (int32_t offset = 0; offset < n; offset += p) {
        const int32_t m = std::min(p, n - offset);
        float* piece = x + offset;
        for (int32_t i = 0; i < m;) {
            // Stops at the partition boundary. inputFill is below P on entry and a piece holds at
            // most P samples, so one piece completes at most one partition.
            const int32_t take = std::min(m - i, p - ch.inputFill);
            float* block = ch.inputBlock.data() + ch.inputFill;
            // One non-finite sample in the frequency-domain delay line would silence every
            // partition it passes through.
            for (int32_t k = 0; k < take; ++k) block[k] = sanitizeSample(piece[i + k]);
            i += take;
            ch.inputFill += take;
            if (ch.inputFill == p) {
                processPartition(ch);
                int32_t w = ch.fifoWrite;
                for (int32_t k = 0; k < p; ++k) {
                    fifo[w] = ch.inputBlock[static_cast<size_t>(k)];
                    if (++w == capacity) w = 0;
                }
                ch.fifoWrite = w;
                ch.fifoCount = std::min(capacity, ch.fifoCount + p);
                ch.inputFill = 0;
            }
        }
        // The ring is read after the input has been consumed, so a full block of P gets its own
        // result back at once. Where too few results are waiting, the rest of the piece becomes
        // zeros instead of dry input: with P 480, a first block of 256 completes nothing and comes
        // out silent.
        const int32_t ready = std::min(m, ch.fifoCount);
        int32_t r = ch.fifoRead;
        for (int32_t i = 0; i < ready; ++i) {
            piece[i] = fifo[r];
            if (++r == capacity) r = 0;
        }
        ch.fifoRead = r;
        ch.fifoCount -= ready;
        std::fill(piece + ready, piece + m, 0.0f);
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
    // Needed when P is not a power of two. With P 480 and N 1024, the product reaches index 1438
    // and wraps onto 0 to 414, which stays clear of the kept range 480 to 959.
    std::fill(frame + 2 * p, frame + n, 0.0f);
    // Saved now because the output overwrites inputBlock at the end of this method.
    std::copy(ch.inputBlock.begin(), ch.inputBlock.end(), ch.previousInput.begin());

    const auto m = static_cast<size_t>(spectrumLength_);
    float* spectrum = ch.spectra.data() + static_cast<size_t>(ch.head) * 2 * m;
    fft_.forward(frame, spectrum, spectrum + m);

    // Runs after the forward transform, since the sum starts with the spectrum just written at
    // head.
    accumulate(ch, *activeIr_, ch.accumulator.data());
    fft_.inverse(ch.accumulator.data(), ch.accumulator.data() + m, ch.scratch.data());

    const bool crossfading = previousIr_ != nullptr && ch.fadePartitions < kFadeLength;
    if (crossfading) {
        // The old response is run over the same input history, so both sides of the fade are
        // complete convolutions and need only mixing.
        accumulate(ch, *previousIr_, ch.previousAccumulator.data());
        fft_.inverse(ch.previousAccumulator.data(), ch.previousAccumulator.data() + m, ch.previousScratch.data());
    }
    // Advances only after both sums, as each of them starts from head.
    ch.head = (ch.head + 1) % maxPartitions_;

    // The factor N left by the forward and inverse pair is divided out below.
    const float size = static_cast<float>(n);
    if (crossfading) {
        // The weight of the new response rises linearly over four partitions. With P 480, sample
        // 240 of the second partition gets 240 / 1920 + 0.25 = 0.375, and the last sample of the
        // fourth about 0.9995, so the switch to the plain path leaves no step.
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

// Bins are taken a few vectors at a time through every partition, so the sums stay in registers
// and each spectrum is read once from the cache, never written back in between.
void CabinetIrNode::accumulate(const ConvolverChannel& ch, const PreparedIr& ir, float* out) const {
    const int32_t m = spectrumLength_;
    const auto stride = 2 * static_cast<size_t>(m);
    const int32_t count = std::min(ir.partitionCount, maxPartitions_);
    const float* spectra = ch.spectra.data();
    const float* partitions = ir.partitions.data();
    // M is a power of two, so this plain path serves M below 16, that is partitions of up to 8
    // samples.
    if (m % kBinChunk != 0) {
        std::fill(out, out + stride, 0.0f);
        // Partition j of the response meets the input from j partitions ago, so the slot walks
        // backwards around the ring: with K 18 and head 1, it visits 1, 0, 17 and so on.
        int32_t slot = ch.head;
        for (int32_t j = 0; j < count; ++j) {
            const float* s = spectra + static_cast<size_t>(slot) * stride;
            const float* h = partitions + static_cast<size_t>(j) * stride;
            ConvolutionFft::multiplyAccumulate(s, s + m, h, h + m, out, out + m, m);
            if (--slot < 0) slot = maxPartitions_ - 1;
        }
        return;
    }
    for (int32_t b0 = 0; b0 < m; b0 += kBinChunk) {
        Lanes re0{}, im0{}, re1{}, im1{};
        int32_t slot = ch.head;
        for (int32_t j = 0; j < count; ++j) {
            const float* sr = spectra + static_cast<size_t>(slot) * stride + b0;
            const float* hr = partitions + static_cast<size_t>(j) * stride + b0;
            Lanes sr0, sr1, si0, si1, hr0, hr1, hi0, hi1;
            std::memcpy(&sr0, sr, sizeof sr0);
            std::memcpy(&sr1, sr + kLanes, sizeof sr1);
            std::memcpy(&si0, sr + m, sizeof si0);
            std::memcpy(&si1, sr + m + kLanes, sizeof si1);
            std::memcpy(&hr0, hr, sizeof hr0);
            std::memcpy(&hr1, hr + kLanes, sizeof hr1);
            std::memcpy(&hi0, hr + m, sizeof hi0);
            std::memcpy(&hi1, hr + m + kLanes, sizeof hi1);
            // Complex multiplication with real and imaginary parts in separate vectors; each bin
            // lane is independent of its neighbours.
            re0 += sr0 * hr0 - si0 * hi0;
            im0 += sr0 * hi0 + si0 * hr0;
            re1 += sr1 * hr1 - si1 * hi1;
            im1 += sr1 * hi1 + si1 * hr1;
            if (--slot < 0) slot = maxPartitions_ - 1;
        }
        std::memcpy(out + b0, &re0, sizeof re0);
        std::memcpy(out + b0 + kLanes, &re1, sizeof re1);
        std::memcpy(out + m + b0, &im0, sizeof im0);
        std::memcpy(out + m + b0 + kLanes, &im1, sizeof im1);
    }
    // Position 0 carries the two real bins, DC and Nyquist, not one complex one.
    float dc = 0.0f, nyquist = 0.0f;
    int32_t slot = ch.head;
    for (int32_t j = 0; j < count; ++j) {
        const float* s = spectra + static_cast<size_t>(slot) * stride;
        const float* h = partitions + static_cast<size_t>(j) * stride;
        dc += s[0] * h[0];
        nyquist += s[m] * h[m];
        if (--slot < 0) slot = maxPartitions_ - 1;
    }
    // Replaces what the vector loop stored here, where it had multiplied DC and Nyquist as if they
    // were the two parts of one complex number.
    out[0] = dc;
    out[m] = nyquist;
}

// The audio thread is the only one that fills slots, so a true result holds until its own next
// retire.
bool CabinetIrNode::hasFreeRetireSlot() const {
    for (const auto& slot : retiredIr_) {
        if (slot.load(std::memory_order_acquire) == nullptr) return true;
    }
    return false;
}

// Claims the first empty slot by swapping it from null; the release side hands the response over
// to the control thread. On false the caller still owns the response.
bool CabinetIrNode::retire(PreparedIr* ir) {
    for (auto& slot : retiredIr_) {
        PreparedIr* expected = nullptr;
        if (slot.compare_exchange_strong(expected, ir, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void CabinetIrNode::releaseRetired() {
    // A slot that is already empty yields null, which delete ignores.
    for (auto& slot : retiredIr_) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

bool loadCabinetIr(bool enginePrepared, double preparedSampleRate, CabinetIrNode* cabinetNode,
                   const std::u16string& path, const char* displayPath) {
    // The file is loaded for the prepared sample rate, so there has to be one first.
    if (!enginePrepared) {
        printLine("TAVRIX CAB: no IR loaded - BYPASS (engine ainda nao foi preparado)");
        return false;
    }
    // The file is read before the node is checked, so a load that fails returns here even when the
    // graph has no cabinet node.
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
