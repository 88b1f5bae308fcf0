// Raw bytes as a whole pack file: every refusal must be a pack error or a manifest type error,
// never a crash, a sanitizer report, a leak or an unbounded allocation.
#include "features/tone_pack/domain/tavrix_pack_codec.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        tavrix::tavrixPackDecode(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    } catch (const tavrix::TavrixPackException&) {
    } catch (const tavrix::TavrixPackTypeError&) {
    }
    return 0;
}
