// Raw bytes as a song the player is handed: the app's header walk answers every input with a
// verdict, and whatever it takes, libsndfile opens and decodes without hanging (the fuzzer's
// timeout) or crashing, as it once spun for good on a WAV whose LIST entry stated about 4 GB.
#include "core/audio/tavrix_audio_walk.h"

#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace {

struct AudioWalkFuzzBytes {
    const std::uint8_t* data;
    sf_count_t size;
    sf_count_t at = 0;
};

AudioWalkFuzzBytes& audioWalkFuzzOf(void* user) { return *static_cast<AudioWalkFuzzBytes*>(user); }

sf_count_t audioWalkFuzzLength(void* user) { return audioWalkFuzzOf(user).size; }

sf_count_t audioWalkFuzzSeek(sf_count_t offset, int whence, void* user) {
    AudioWalkFuzzBytes& b = audioWalkFuzzOf(user);
    const sf_count_t base = whence == SEEK_CUR ? b.at : whence == SEEK_END ? b.size : 0;
    if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base) return -1;
    b.at = base + offset;
    return b.at;
}

sf_count_t audioWalkFuzzRead(void* out, sf_count_t count, void* user) {
    AudioWalkFuzzBytes& b = audioWalkFuzzOf(user);
    if (count <= 0 || b.at >= b.size) return 0;
    const sf_count_t n = std::min(count, b.size - b.at);
    std::memcpy(out, b.data + b.at, static_cast<std::size_t>(n));
    b.at += n;
    return n;
}

sf_count_t audioWalkFuzzWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t audioWalkFuzzTell(void* user) { return audioWalkFuzzOf(user).at; }

}  // namespace

// What the decoders under libsndfile lose on a malformed stream (libvorbis leaks its info block on
// some) is theirs, not the walk's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvorbis.so\nleak:libvorbisenc.so\nleak:libogg.so\nleak:libFLAC.so\nleak:libopus.so\nleak:libmpg123.so\n"
           "leak:libsndfile.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tavrix::TavrixAudioWalk walk =
        tavrix::tavrixWalkAudio(std::string_view(reinterpret_cast<const char*>(data), size));
    if (walk.length != size) __builtin_trap();
    if (!walk.accepted()) {
        if (walk.refusal().empty()) __builtin_trap();  // every refusal says why
        return 0;
    }
    // libsndfile gets the bytes as the app hands them over: with a size the walk told it to fix.
    std::vector<std::uint8_t> fixed(data, data + size);
    if (walk.sizeFix) {
        const tavrix::TavrixAudioWalk::SizeFix& fix = *walk.sizeFix;
        for (int i = 0; i < fix.width; ++i)
            fixed[fix.at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(fix.value >> (8 * (fix.bigEndian ? fix.width - 1 - i : i)));
    }
    AudioWalkFuzzBytes bytes{fixed.data(), static_cast<sf_count_t>(size)};
    SF_VIRTUAL_IO io{&audioWalkFuzzLength, &audioWalkFuzzSeek, &audioWalkFuzzRead, &audioWalkFuzzWrite, &audioWalkFuzzTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &bytes);
    if (file == nullptr) return 0;
    std::vector<float> block(static_cast<std::size_t>(256) * static_cast<std::size_t>(std::max(info.channels, 1)));
    for (int i = 0; i < 64 && sf_readf_float(file, block.data(), 256) > 0; ++i) {
    }
    sf_close(file);
    return 0;
}
