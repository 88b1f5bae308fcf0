// Raw bytes as an impulse-response WAV for the tone library's analysis: every defect must end in a
// finding, never a crash, a sanitizer report, a leak or an unbounded allocation. Both ways of
// measuring run: straight from the bytes, and from the decoded samples.
#include "features/tone_library/domain/wav_ir_analysis.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tavrix::analyzeWavIr(bytes, tavrix::kTavrixEngineProfile);
    tavrix::analyzeWavIr(bytes, tavrix::kTavrixEngineProfileNoConversion, [](std::vector<double>, int) {});
    return 0;
}
