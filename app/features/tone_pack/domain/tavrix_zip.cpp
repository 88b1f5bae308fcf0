/*
 * Builds and reads ZIP archives held wholly in memory, with zlib doing the raw deflate work and
 * the CRC-32. Encoding makes one pass over the entries, filling one buffer with local headers and
 * data and a second with the central directory, then joins the two and closes with the end record.
 * Decoding goes the other way: it finds the end record from the tail, walks the central directory,
 * checks the declared sizes of an entry before unpacking it, then verifies length and CRC. A
 * refusal is thrown with a user message, so a caller gets the full list of entries or none.
 */
#include "features/tone_pack/domain/tavrix_zip.h"

#include "features/tone_pack/domain/tavrix_strict_utf8.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <set>
#include <string_view>

namespace tavrix {

namespace {

using namespace tavrix_zip_detail;

// Stored low byte first: 0x04034B50 lies in the archive as 50 4B 03 04.
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kFlagUtf8Name = 0x0800;
// A DOS date packs years since 1980, month and day as year << 9 | month << 5 | day, so 1 January
// 1980 is 1 << 5 | 1 = 0x21. Being fixed, it keeps the output independent of the clock.
constexpr std::uint16_t kDate1980 = 0x0021;
// Sizes of the fixed parts only; name, extra field and comment follow them with lengths of their
// own.
constexpr std::int64_t kLocalHeaderSize = 30;
constexpr std::int64_t kCentralRecordSize = 46;
constexpr std::int64_t kEndRecordSize = 22;
// The comment length is a 16-bit field, which bounds how far back the end record can start.
constexpr std::int64_t kMaxCommentBytes = 65535;
constexpr std::int64_t kInflateSlice = 65536;

// Assembled byte by byte, so neither alignment nor the byte order of the machine matters. The
// caller has already checked that the bytes are there.
std::uint16_t read16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened to unsigned before its shift; as an int, a top byte of 0x80 or more would
// reach the sign bit.
std::uint32_t read32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put16(QByteArray& out, std::uint32_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    out.append(b, 2);
}

void put32(QByteArray& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    out.append(b, 4);
}

[[noreturn]] void refuseZip(const std::string& message) { throw TavrixZipException(message); }

std::string quotedZipName(const std::string& name) { return "\"" + name + "\""; }

// The raw deflate stream (level 6) of `bytes`.
QByteArray deflateRaw(QByteArrayView bytes) {
    z_stream zs{};
    // Negative window bits ask for a bare deflate stream with no zlib header or checksum, the form
    // ZIP entries hold.
    if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    QByteArray out;
    out.resize(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(bytes.size()))));
    const auto* in = reinterpret_cast<const Bytef*>(bytes.data());
    std::int64_t inLeft = bytes.size();
    std::int64_t written = 0;
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        // zlib counts input in a 32-bit field, so it is handed over in slices of at most 1 GiB,
        // the next one only when the last is used up.
        if (zs.avail_in == 0 && inLeft > 0) {
            const auto slice = static_cast<uInt>(std::min<std::int64_t>(inLeft, 1 << 30));
            zs.next_in = const_cast<Bytef*>(in);
            zs.avail_in = slice;
            in += slice;
            inLeft -= slice;
        }
        if (written == out.size()) out.resize(out.size() + 65536);
        // Worked out afresh each turn, because the resize above may have moved the buffer.
        zs.next_out = reinterpret_cast<Bytef*>(out.data()) + written;
        zs.avail_out = static_cast<uInt>(std::min<std::int64_t>(out.size() - written, 1 << 30));
        const uInt before = zs.avail_out;
        // inLeft is already 0 when the last slice is handed over, so that slice goes in with
        // Z_FINISH. Input of up to 1 GiB, empty input included, is finished from the first call.
        ret = deflate(&zs, inLeft > 0 ? Z_NO_FLUSH : Z_FINISH);
        written += before - zs.avail_out;
        if (ret == Z_STREAM_ERROR) {
            deflateEnd(&zs);
            throw std::bad_alloc();
        }
    }
    deflateEnd(&zs);
    out.resize(static_cast<qsizetype>(written));
    return out;
}

}  // namespace

std::uint32_t tavrixCrc32(QByteArrayView bytes) {
    // zlib's running value is the finished CRC, so a fresh one starts from 0.
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

QByteArray tavrixZipEncode(const std::vector<TavrixZipEntry>& entries) {
    QByteArray out;
    QByteArray central;
    // A central record needs the offset of its local header, and the directory must come after all
    // the data, hence the two buffers growing side by side.
    for (const TavrixZipEntry& entry : entries) {
        const std::uint32_t crc = tavrixCrc32(entry.bytes);
        const auto size = static_cast<std::uint64_t>(entry.bytes.size());
        QByteArray deflated = deflateRaw(entry.bytes);
        const auto deflatedSize = static_cast<std::uint64_t>(deflated.size());
        // Deflated only when shorter, and never with a ratio this system's own reader would refuse
        // (long silence in a WAV compresses past it).
        const bool useDeflate = deflatedSize < size && size / deflatedSize <= kMaxRatio;
        const QByteArray& data = useDeflate ? deflated : entry.bytes;
        // An empty entry is stored: its deflate stream still takes 2 bytes, which is not shorter
        // than 0.
        const std::uint16_t method = useDeflate ? 8 : 0;
        // Taken before anything of this entry is appended, so it points at its local header.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto nameLength = static_cast<std::uint32_t>(entry.name.size());

        // CRC and both sizes are known by now and go straight into the header, so no data
        // descriptor has to follow the data.
        put32(out, kLocalSignature);
        put16(out, kVersion);
        put16(out, kFlagUtf8Name);
        put16(out, method);
        put16(out, 0);
        put16(out, kDate1980);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, static_cast<std::uint32_t>(size));
        put16(out, nameLength);
        put16(out, 0);
        out.append(entry.name.data(), static_cast<qsizetype>(entry.name.size()));
        out.append(data);

        put32(central, kCentralSignature);
        put16(central, kVersion);
        put16(central, kVersion);
        put16(central, kFlagUtf8Name);
        put16(central, method);
        put16(central, 0);
        put16(central, kDate1980);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(data.size()));
        put32(central, static_cast<std::uint32_t>(size));
        put16(central, nameLength);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central.append(entry.name.data(), static_cast<qsizetype>(entry.name.size()));
    }
    // Read before the directory is appended: this is where it starts.
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out.append(central);
    put32(out, kEndSignature);
    put16(out, 0);
    put16(out, 0);
    // The count appears twice, for this disk and for the whole archive; with a single disk they
    // are equal.
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

namespace tavrix_zip_detail {

// Never returns more than declaredSize bytes, but may return fewer: the caller compares the
// length.
QByteArray inflateLimited(QByteArrayView compressed, std::uint32_t declaredSize, const std::string& name) {
    const std::string corrupted = quotedZipName(name) + " está corrompido.";
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) throw std::bad_alloc();
    // Frees the zlib state on every way out, including the refusals thrown inside the loop.
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};

    const std::int64_t limit = declaredSize;
    const auto* in = reinterpret_cast<const Bytef*>(compressed.data());
    const std::int64_t inSize = compressed.size();
    std::int64_t inPos = 0;
    // The output grows with what the stream gives and stops at the declared size; one more byte,
    // written into `probe`, proves the declaration false.
    QByteArray out;
    // Bytes of `out` that hold real output; out.size() is only the room reserved so far.
    std::int64_t held = 0;
    unsigned char probe = 0;
    bool ended = false;
    // zlib may hold output back after taking the last input byte (a full output buffer, a match
    // still to copy): it is called until the stream ends or a call makes no progress at all.
    while (!ended) {
        if (zs.avail_in == 0 && inPos < inSize) {
            const auto slice = static_cast<uInt>(std::min(kInflateSlice, inSize - inPos));
            zs.next_in = const_cast<Bytef*>(in + inPos);
            zs.avail_in = slice;
            inPos += slice;
        }
        bool probing = false;
        if (held == out.size()) {
            if (held == limit) {
                // The declared size is reached, but the stream may still have its end mark to
                // read, so it gets one more call. A declared size of 0 starts here at once.
                probing = true;
            } else {
                // Doubles from 64 KiB up to the limit: for 200000 declared bytes the room goes
                // 65536, 131072, 200000. A large declaration alone therefore reserves little
                // memory.
                out.resize(static_cast<qsizetype>(std::min(limit, std::max<std::int64_t>(held * 2, kInflateSlice))));
            }
        }
        if (probing) {
            zs.next_out = &probe;
            zs.avail_out = 1;
        } else {
            zs.next_out = reinterpret_cast<Bytef*>(out.data()) + held;
            zs.avail_out = static_cast<uInt>(std::min<std::int64_t>(out.size() - held, INT_MAX));
        }
        const uInt roomBefore = zs.avail_out;
        const uInt inputBefore = zs.avail_in;
        const int ret = inflate(&zs, Z_NO_FLUSH);
        const uInt produced = roomBefore - zs.avail_out;
        if (probing && produced > 0) refuseZip(quotedZipName(name) + " é maior do que diz (recusado por segurança).");
        held += produced;
        if (ret == Z_STREAM_END) {
            ended = true;
        } else if (ret != Z_OK || (produced == 0 && inputBefore == zs.avail_in)) {
            // A stream error, or no progress with room to write and all the input there is: cut.
            refuseZip(corrupted);
        }
    }
    out.resize(static_cast<qsizetype>(held));
    return out;
}

}  // namespace tavrix_zip_detail

namespace {

// `n` bytes of `whole` from `offset`, sharing its buffer: the slice holds a reference, so it stays
// valid after `whole` is gone, and writing to either detaches as usual.
QByteArray sharedSlice(const QByteArray& whole, qsizetype offset, qsizetype n) {
    // The reference is only copied, so `whole` is left as it was. One living slice keeps the
    // entire archive buffer in memory.
    QByteArray::DataPointer shared = const_cast<QByteArray&>(whole).data_ptr();  // a copy takes a reference
    if (!shared.d_ptr()) return QByteArray(whole.constData() + offset, n);  // raw data owns nothing to share
    shared.ptr += offset;
    shared.size = n;
    return QByteArray(std::move(shared));
}

// `owner` is null or the very array that `archive` views: offsets found in the view are applied to
// it unchanged.
std::vector<TavrixZipEntry> decodeEntries(QByteArrayView archive, const QByteArray* owner) {
    const auto* buf = reinterpret_cast<const unsigned char*>(archive.data());
    const std::int64_t n = archive.size();
    if (n > kMaxArchiveBytes) refuseZip("Arquivo grande demais para um pacote TAVRIX.");
    if (n < kEndRecordSize) refuseZip("Este arquivo não é um pacote TAVRIX (vazio ou cortado).");

    std::int64_t e = -1;
    // The end record is followed by a comment of unknown length, so it is sought backwards. With n
    // = 100000 the search runs from 99978 down to 34443; without a comment the first try hits.
    const std::int64_t lowest = std::max<std::int64_t>(0, n - kEndRecordSize - kMaxCommentBytes);
    for (std::int64_t pos = n - kEndRecordSize; pos >= lowest; --pos) {
        if (read32(buf + pos) == kEndSignature) {
            e = pos;
            break;
        }
    }
    if (e < 0) refuseZip("Este arquivo não é um pacote TAVRIX ou está cortado.");

    const std::uint32_t total = read16(buf + e + 10);
    const std::int64_t centralSize = read32(buf + e + 12);
    const std::uint32_t centralOffset = read32(buf + e + 16);
    // These all-ones values are how ZIP64 says that the real number is kept elsewhere.
    if (total == 0xFFFF || centralOffset == 0xFFFFFFFFu) refuseZip("Formato de ZIP não suportado (ZIP64).");
    if (total > kMaxEntries) refuseZip("O pacote tem arquivos demais (" + std::to_string(total) + ").");
    // Added in 64 bits, so two large 32-bit fields cannot wrap round and pass.
    if (static_cast<std::int64_t>(centralOffset) + centralSize > e) refuseZip("Pacote danificado (índice fora do lugar).");

    std::vector<TavrixZipEntry> entries;
    std::set<std::string> seen;
    std::int64_t totalUncompressed = 0;
    std::int64_t p = centralOffset;
    for (std::uint32_t i = 0; i < total; ++i) {
        if (p + kCentralRecordSize > e || read32(buf + p) != kCentralSignature)
            refuseZip("Pacote danificado (índice ilegível).");
        const unsigned char* r = buf + p;
        const std::uint16_t flags = read16(r + 8);
        const std::uint16_t method = read16(r + 10);
        const std::uint32_t crc = read32(r + 16);
        // Compressed size, uncompressed size, then the lengths of name, extra field and comment,
        // and the local header offset; held in 64 bits for the sums below.
        const std::int64_t c = read32(r + 20);
        const std::int64_t u = read32(r + 24);
        const std::int64_t l = read16(r + 28);
        const std::int64_t x = read16(r + 30);
        const std::int64_t k = read16(r + 32);
        const std::int64_t h = read32(r + 42);
        if (p + kCentralRecordSize + l > e) refuseZip("Pacote danificado (nome cortado).");
        const std::string_view nameBytes(reinterpret_cast<const char*>(r + kCentralRecordSize), static_cast<std::size_t>(l));
        if (!tavrixIsStrictUtf8(nameBytes)) refuseZip("Pacote com nome de arquivo inválido.");
        std::string name(nameBytes);
        if (flags & 1) refuseZip("Pacote protegido por senha não é aceito.");
        const std::int64_t next = p + kCentralRecordSize + l + x + k;
        // A directory entry carries no data to return; it uses up one of the `total` records but
        // skips the duplicate and size checks.
        if (!name.empty() && name.back() == '/') {
            p = next;
            continue;
        }

        if (seen.count(name) != 0) refuseZip("O pacote tem o arquivo " + quotedZipName(name) + " repetido.");
        if (method != 0 && method != 8) refuseZip("Compactação não suportada em " + quotedZipName(name) + ".");
        if (u > kMaxEntryBytes) refuseZip(quotedZipName(name) + " é grande demais.");
        // Adds up declared sizes, so the limit for the whole pack stops the work before this entry
        // is unpacked.
        totalUncompressed += u;
        if (totalUncompressed > kMaxTotalBytes) refuseZip("O conteúdo do pacote é grande demais.");
        // Whole-number division, as in the encoder: with c = 100, refusal starts at u = 100 *
        // (kMaxRatio + 1). Testing c first avoids dividing by zero.
        if (c != 0 && u / c > kMaxRatio) refuseZip(quotedZipName(name) + " tem compactação suspeita (recusado por segurança).");

        const std::string damaged = "Pacote danificado em " + quotedZipName(name) + ".";
        if (h + kLocalHeaderSize > n || read32(buf + h) != kLocalSignature) refuseZip(damaged);
        // The local extra field may differ in length from the central one, so the data start is
        // computed from the local header. The name must match byte for byte.
        const std::int64_t localNameLength = read16(buf + h + 26);
        const std::int64_t localExtraLength = read16(buf + h + 28);
        if (localNameLength != l || h + kLocalHeaderSize + l > n ||
            std::memcmp(buf + h + kLocalHeaderSize, nameBytes.data(), static_cast<std::size_t>(l)) != 0)
            refuseZip(damaged);
        const std::int64_t dataStart = h + kLocalHeaderSize + localNameLength + localExtraLength;
        if (dataStart + c > n) refuseZip("Pacote cortado em " + quotedZipName(name) + ".");
        const QByteArrayView data(archive.data() + dataStart, static_cast<qsizetype>(c));

        QByteArray bytes = method != 0 ? inflateLimited(data, static_cast<std::uint32_t>(u), name)
                           : owner     ? sharedSlice(*owner, static_cast<qsizetype>(dataStart), data.size())
                                       : QByteArray(data.data(), data.size());
        // Also catches a stored entry whose two declared sizes differ, since its bytes were taken
        // by compressed size.
        if (bytes.size() != u || tavrixCrc32(bytes) != crc) refuseZip(quotedZipName(name) + " está corrompido.");
        // Must come before the next line, which moves the name away.
        seen.insert(name);
        entries.push_back(TavrixZipEntry{std::move(name), std::move(bytes)});
        p = next;
    }
    return entries;
}

}  // namespace

// With no owner, stored entries are copied, so the result outlives the viewed memory.
std::vector<TavrixZipEntry> tavrixZipDecode(QByteArrayView archive) { return decodeEntries(archive, nullptr); }

// Stored entries share the buffer of `archive` where it owns one, which spares a copy of each.
std::vector<TavrixZipEntry> tavrixZipDecode(const QByteArray& archive) { return decodeEntries(archive, &archive); }

}  // namespace tavrix
