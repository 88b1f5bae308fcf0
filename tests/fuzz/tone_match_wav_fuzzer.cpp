// Raw bytes as a tone match reference or cabinet WAV: a file it does not accept is refused with
// ToneMatchWavException or another std::exception, never a crash, a sanitizer report, a leak or an
// allocation beyond the length allowed.
#include "features/tone_match/infrastructure/tone_match_wav.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const tavrix::ToneMatchAudio audio = tavrix::ToneMatchWav::decode(bytes, 2.0);
        // Two seconds at the stated rate, whatever the rate: never more frames than that.
        if (audio.rate > 0 && static_cast<double>(audio.samples.size()) > audio.rate * 2.0 + 1.0) __builtin_trap();
    } catch (const tavrix::ToneMatchWavException&) {
    } catch (const std::exception&) {
    }
    return 0;
}
