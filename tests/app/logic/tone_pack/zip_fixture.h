/*
 * Writes each local header and its data straight to the output while the matching directory record
 * gathers in a second buffer, then appends the directory, the end record and the comment. An
 * optional field left empty is worked out from the content, and one that is set is written as
 * given, with no check that it agrees with the rest. An untouched Archive therefore comes out
 * consistent, and a test spoils just the fields it sets.
 */
#pragma once

// Builds ZIP archives byte by byte with any field overridden, so each hostile form the pack
// reader must refuse can be written in a line.

#include <QByteArray>

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::zip_fixture {

inline QByteArray rawDeflate(const QByteArray& in, int level = 6) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the most the stream can take, so one deflate call with Z_FINISH completes
    // it, and total_out then trims the array.
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(in.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

inline std::uint32_t zlibCrc(const QByteArray& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

struct Entry {
    std::string name;
    QByteArray content;                  // the uncompressed bytes
    std::uint16_t method = 0;            // 8: `content` is deflated unless `data` is given
    std::optional<QByteArray> data;      // the bytes written after the local header
    // Bit 11: the names are UTF-8.
    std::uint16_t flags = 0x0800;
    std::optional<std::uint32_t> crc;    // defaults to the CRC of `content`
    // This size and the next go into both the local header and the directory record, so the two
    // copies agree even when they are false.
    std::optional<std::uint32_t> compressedSize;
    std::optional<std::uint32_t> uncompressedSize;
    std::optional<std::uint16_t> nameLength;       // central directory's
    // Replaces the name in the local header only; the directory keeps `name`.
    std::optional<std::string> localName;
    std::uint16_t localExtra = 0;                  // bytes of zeros after the local name
    std::uint16_t centralExtra = 0;
    std::uint16_t centralComment = 0;
    // Changes where the directory points, not where the local header is written.
    std::optional<std::uint32_t> localOffset;
    bool writeLocal = true;
};

struct Archive {
    std::vector<Entry> entries;
    // Written to both entry counts of the end record.
    std::optional<std::uint16_t> total;
    std::optional<std::uint32_t> centralSize;
    std::optional<std::uint32_t> centralOffset;
    QByteArray comment;
    // Changes only the stated length; `comment` is appended whole either way.
    std::optional<std::uint16_t> commentLength;
};

// Low byte first, as ZIP stores numbers: 0x0800 becomes 00 08. Bits above the lowest 16 are
// dropped.
inline void put16(QByteArray& out, std::uint32_t v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}

inline void put32(QByteArray& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline QByteArray endRecord(std::uint16_t total, std::uint32_t size, std::uint32_t offset, std::uint16_t commentLength) {
    QByteArray out;
    put32(out, 0x06054B50);
    // The two disk numbers, both 0 for an archive in one piece.
    put16(out, 0);
    put16(out, 0);
    put16(out, total);
    put16(out, total);
    put32(out, size);
    put32(out, offset);
    put16(out, commentLength);
    return out;
}

inline QByteArray build(const Archive& archive) {
    QByteArray out;
    QByteArray central;
    for (const Entry& e : archive.entries) {
        // Given `data` wins over the method. The CRC and the uncompressed size below still come
        // from `content`, so replacing the data alone is enough to make the two disagree.
        const QByteArray data = e.data ? *e.data : (e.method == 8 ? rawDeflate(e.content) : e.content);
        const std::uint32_t crc = e.crc.value_or(zlibCrc(e.content));
        const std::uint32_t c = e.compressedSize.value_or(static_cast<std::uint32_t>(data.size()));
        const std::uint32_t u = e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.content.size()));
        // Must be taken before the local header is appended, while the output's size is still the
        // header's position.
        const std::uint32_t offset = e.localOffset.value_or(static_cast<std::uint32_t>(out.size()));
        if (e.writeLocal) {
            const std::string localName = e.localName.value_or(e.name);
            put32(out, 0x04034B50);
            put16(out, 20);
            put16(out, e.flags);
            put16(out, e.method);
            put16(out, 0);
            // The DOS date of 1 January 1980: day 1 plus month 1 shifted left by 5.
            put16(out, 0x0021);
            put32(out, crc);
            put32(out, c);
            put32(out, u);
            put16(out, static_cast<std::uint32_t>(localName.size()));
            put16(out, e.localExtra);
            out.append(localName.data(), static_cast<qsizetype>(localName.size()));
            out.append(QByteArray(e.localExtra, '\0'));
            out.append(data);
        }
        put32(central, 0x02014B50);
        put16(central, 20);
        put16(central, 20);
        put16(central, e.flags);
        put16(central, e.method);
        put16(central, 0);
        put16(central, 0x0021);
        put32(central, crc);
        put32(central, c);
        put32(central, u);
        put16(central, e.nameLength.value_or(static_cast<std::uint16_t>(e.name.size())));
        put16(central, e.centralExtra);
        put16(central, e.centralComment);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central.append(e.name.data(), static_cast<qsizetype>(e.name.size()));
        // One run of zeros stands for both the extra field and the comment, which follow the name
        // directly.
        central.append(QByteArray(e.centralExtra + e.centralComment, '\0'));
    }
    // Read before the directory is appended, since its start is the size of the local parts alone.
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out.append(central);
    out.append(endRecord(archive.total.value_or(static_cast<std::uint16_t>(archive.entries.size())),
                         archive.centralSize.value_or(static_cast<std::uint32_t>(central.size())),
                         archive.centralOffset.value_or(centralOffset),
                         archive.commentLength.value_or(static_cast<std::uint16_t>(archive.comment.size()))));
    out.append(archive.comment);
    return out;
}

inline Entry stored(std::string name, QByteArray content) {
    Entry e;
    e.name = std::move(name);
    e.content = std::move(content);
    return e;
}

inline Entry deflated(std::string name, QByteArray content) {
    Entry e = stored(std::move(name), std::move(content));
    // Only marks the method; the deflating happens in build(), and not at all if the caller sets
    // `data`.
    e.method = 8;
    return e;
}

// Bytes that deflate well but not past the reader's ratio limit.
inline QByteArray compressible(qsizetype size, std::uint32_t seed = 1) {
    QByteArray out(size, '\0');
    std::uint32_t x = seed;
    // One pseudo-random byte in every 40 and zeros between them: 20,000 bytes hold 500 such bytes.
    // The multiplication wraps at 32 bits by design of the generator, and another seed gives
    // another sequence.
    for (qsizetype i = 0; i < size; i += 40) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

}  // namespace tavrix::zip_fixture
