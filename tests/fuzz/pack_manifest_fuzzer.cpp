// The bytes as manifest.json of an otherwise valid pack (one preset file), so the container's
// CRC check does not hide the manifest reader and the codec's later steps.
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/domain/tavrix_zip.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrix;
    const QByteArray manifest(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray pack = tavrixZipEncode({{"manifest.json", manifest}, {"presets/p1.json", "{\"values\":{}}"}});
    try {
        const TavrixPackContent content = tavrixPackDecode(pack);
        // What was read must write again.
        tavrixPackEncode(content);
    } catch (const TavrixPackException&) {
    } catch (const TavrixPackTypeError&) {
    }
    return 0;
}
