/*
 * Feeds archives as plain bytes to the pack's ZIP reader and compares either the decoded entries
 * or the exact refusal text. Malformed archives come from the zip_fixture builder, which writes
 * the fields it is told to, so a refusal can be tied to one wrong field. The writer is checked
 * three ways: by raw header offsets, by reading its output back, and by Python's zipfile where
 * python3 is installed. Random content uses fixed seeds, so a failure repeats with the same bytes.
 */
#include "features/tone_pack/domain/tavrix_zip.h"

#include "core/hash/tavrix_sha256.h"
#include "logic/tone_pack/zip_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace zf = zip_fixture;

// The reader's answer as one text: the refusal's message, or "ok <entry count>".
std::string zipOutcome(const QByteArray& archive) {
    try {
        // Only the entry count survives here, so tests that care about names or bytes call
        // tavrixZipDecode themselves. An exception of another type is not caught and fails the
        // test instead of passing for a refusal.
        return "ok " + std::to_string(tavrixZipDecode(archive).size());
    } catch (const TavrixZipException& e) {
        return e.message();
    }
}

zf::Archive one(zf::Entry entry) {
    zf::Archive a;
    a.entries.push_back(std::move(entry));
    return a;
}

// The directory is an entry whose name ends in a slash and which has no content. It counts in the
// end record's total but not in the reader's result: 63 files and a directory make a total of 64
// and give "ok 63", while 64 files and a directory make 65 and are refused.
QByteArray manyFiles(int files, bool withDirectory) {
    zf::Archive a;
    for (int i = 0; i < files; ++i) a.entries.push_back(zf::stored("f" + std::to_string(i), "x"));
    if (withDirectory) a.entries.push_back(zf::stored("presets/", {}));
    return zf::build(a);
}

// `archive` is a function, so each archive is built only when its row runs. `expected` is compared
// whole, which pins the wording of the messages as well as the decision, and tells apart refusals
// made at different stages.
struct ContainerCase {
    const char* what;
    std::function<QByteArray()> archive;
    std::string expected;
};

TEST(TavrixZipReader, EveryBoundAndRefusal) {
    using zf::build;
    const QByteArray hello = "hello, tone";
    const std::vector<ContainerCase> cases = {
        {"21 bytes", [] { return QByteArray(21, '\0'); }, "Este arquivo não é um pacote TAVRIX (vazio ou cortado)."},
        {"22 bytes: the end record alone", [] { return zf::endRecord(0, 0, 0, 0); }, "ok 0"},
        {"22 bytes without an end record", [] { return QByteArray(22, 'x'); },
         "Este arquivo não é um pacote TAVRIX ou está cortado."},
        {"comment of 65,535 bytes",
         [] {
             zf::Archive a = one(zf::stored("a", "x"));
             // The longest comment a 16-bit length can state. The end record then starts 22 +
             // 65535 = 65557 bytes before the end, the furthest back that a search has to look.
             a.comment = QByteArray(65535, 'c');
             return build(a);
         },
         "ok 1"},
        {"comment of 65,536 bytes",
         [] {
             zf::Archive a = one(zf::stored("a", "x"));
             a.comment = QByteArray(65536, 'c');
             // 65,536 does not fit the 16-bit length field, so 0 is written. The real end record
             // lies one byte further back than the longest valid comment allows, and must not be
             // found.
             a.commentLength = 0;
             return build(a);
         },
         "Este arquivo não é um pacote TAVRIX ou está cortado."},
        {"a fake end record inside the comment is the one found",
         [] {
             zf::Archive a = one(zf::stored("a", "x"));
             // The fake record claims 65 entries, so the message proves which record was used: the
             // one nearest the end of the file. Its comment length says 0 although five bytes
             // follow it, and that mismatch does not make the reader pass it over.
             a.comment = QByteArray(10, 'c') + zf::endRecord(65, 0, 0, 0) + QByteArray(5, 'c');
             return build(a);
         },
         "O pacote tem arquivos demais (65)."},
        {"an end signature in the last 21 bytes is not an end record",
         [] {
             zf::Archive a = one(zf::stored("a", "x"));
             // The signature starts four bytes before the end, where a 22-byte record has no room.
             // The search has to go on to the real record, 28 bytes before the end.
             a.comment = QByteArray("ccPK\x05\x06", 6);
             return build(a);
         },
         "ok 1"},
        {"T = 0xFFFF",
         [] {
             zf::Archive a = one(zf::stored("a", "x"));
             // 0xFFFF is the mark that sends a reader to the ZIP64 records. The expected message
             // shows that this is tested before the entry limit, which 65,535 would break too.
             a.total = 0xFFFF;
             return build(a);
         },
         "Formato de ZIP não suportado (ZIP64)."},
        {"O = 0xFFFFFFFF",
         [] {
             zf::Archive a = one(zf::stored("a", "x"));
             a.centralOffset = 0xFFFFFFFFu;
             return build(a);
         },
         "Formato de ZIP não suportado (ZIP64)."},
        {"64 entries", [] { return manyFiles(64, false); }, "ok 64"},
        {"65 entries", [] { return manyFiles(65, false); }, "O pacote tem arquivos demais (65)."},
        {"64 files and a directory", [] { return manyFiles(64, true); }, "O pacote tem arquivos demais (65)."},
        {"63 files and a directory, which is left out", [] { return manyFiles(63, true); }, "ok 63"},
        {"O + S wraps in 32 bits",
         [] {
             zf::Archive a = one(zf::stored("a", "x"));
             // 0xFFFFFFF0 + 0x20 is 0x100000010, which cut to 32 bits becomes 16, a place well
             // inside this 101-byte archive. Only a sum made in a wider type sees that the index
             // lies outside.
             a.centralOffset = 0xFFFFFFF0u;
             a.centralSize = 0x20;
             return build(a);
         },
         "Pacote danificado (índice fora do lugar)."},
        {"a record cut short by the end record",
         [] {
             zf::Archive a = one(zf::stored("a", "x"));
             // Two records are promised and one is written, so the second would have to start at
             // byte 79, where the end record begins.
             a.total = 2;
             return build(a);
         },
         "Pacote danificado (índice ilegível)."},
        {"a record with a wrong signature",
         [] {
             zf::Archive a = one(zf::stored("a", "x"));
             QByteArray bytes = build(a);
             // Changes the fourth byte of the directory signature and nothing else. Taking the
             // first match is sound because neither the name nor the content holds those four
             // bytes.
             bytes[bytes.indexOf(QByteArray("PK\x01\x02", 4)) + 3] = 9;
             return bytes;
         },
         "Pacote danificado (índice ilegível)."},
        {"L runs past the end record",
         [] {
             zf::Entry e = zf::stored("a", "x");
             // The record starts at byte 32 and its name at 32 + 46 = 78. Forty bytes from there
             // reach 118, past the end record at 79.
             e.nameLength = 40;
             return build(one(e));
         },
         "Pacote danificado (nome cortado)."},
        {"overlong slash in a name", [] { return build(one(zf::stored("a\xC0\xAF" "b", "x"))); },
         "Pacote com nome de arquivo inválido."},
        {"surrogate in a name", [] { return build(one(zf::stored("a\xED\xA0\x80", "x"))); },
         "Pacote com nome de arquivo inválido."},
        {"cut sequence in a name", [] { return build(one(zf::stored("ab\xC3", "x"))); },
         "Pacote com nome de arquivo inválido."},
        {"above U+10FFFF in a name", [] { return build(one(zf::stored("\xF4\x90\x80\x80", "x"))); },
         "Pacote com nome de arquivo inválido."},
        {"encrypted flag",
         [] {
             zf::Entry e = zf::stored("a", "x");
             // Bit 0 marks an encrypted entry. Bit 11, the UTF-8 name flag that the fixture sets
             // by default, stays on so that encryption is the only difference.
             e.flags = 0x0801;
             return build(one(e));
         },
         "Pacote protegido por senha não é aceito."},
        {"method 12",
         [] {
             zf::Entry e = zf::stored("a", "x");
             // The fixture deflates for method 8 only, so the content is written as it is and the
             // method number alone is wrong.
             e.method = 12;
             return build(one(e));
         },
         "Compactação não suportada em \"a\"."},
        {"the same name twice",
         [] {
             zf::Archive a;
             // The contents differ, so the refusal rests on the names alone.
             a.entries = {zf::stored("presets/p1.json", "x"), zf::stored("presets/p1.json", "y")};
             return build(a);
         },
         "O pacote tem o arquivo \"presets/p1.json\" repetido."},
        {"names that differ only in case",
         [] {
             zf::Archive a;
             // Names are compared byte by byte. Folding case in the reader would turn this pair
             // into a duplicate and break the row.
             a.entries = {zf::stored("presets/p1.json", "x"), zf::stored("presets/P1.json", "y")};
             return build(a);
         },
         "ok 2"},
        {"U = 64 MiB passes the size check",
         [] {
             zf::Entry e = zf::stored("big", {});
             // 67108864 is the largest size accepted for one entry. No data backs it, so the entry
             // still fails, but with the later message about damage, which shows that the size
             // limit let it through.
             e.uncompressedSize = 67108864;
             return build(one(e));
         },
         "\"big\" está corrompido."},
        {"U = 64 MiB + 1",
         [] {
             zf::Entry e = zf::stored("big", {});
             e.uncompressedSize = 67108865;
             return build(one(e));
         },
         "\"big\" é grande demais."},
        {"C = 1, U = 200 passes the ratio",
         [] {
             zf::Entry e = zf::deflated("r", {});
             e.data = QByteArray(1, '\0');
             // The limit is 200 bytes out for each byte in, inclusive. A single zero byte is no
             // complete deflate stream, so getting as far as the damage message means that the
             // ratio was accepted; the next row, with 201, stops at the ratio.
             e.uncompressedSize = 200;
             return build(one(e));
         },
         "\"r\" está corrompido."},
        {"C = 1, U = 201",
         [] {
             zf::Entry e = zf::deflated("r", {});
             e.data = QByteArray(1, '\0');
             e.uncompressedSize = 201;
             return build(one(e));
         },
         "\"r\" tem compactação suspeita (recusado por segurança)."},
        {"C = 0 skips the ratio",
         [] {
             zf::Entry e = zf::stored("z", {});
             // With no compressed bytes there is nothing to divide by, so the ratio does not
             // apply. The entry is refused afterwards because 0 stored bytes are not 5000.
             e.uncompressedSize = 5000;
             return build(one(e));
         },
         "\"z\" está corrompido."},
        {"a local name that differs from the directory's",
         [] {
             zf::Entry e = zf::stored("manifest.json", "x");
             // Same length, last letter in another case: comparing lengths would not notice, only
             // comparing the bytes does.
             e.localName = "manifest.jsoN";
             return build(one(e));
         },
         "Pacote danificado em \"manifest.json\"."},
        {"a local name of another length",
         [] {
             zf::Entry e = zf::stored("a", "x");
             e.localName = "ab";
             return build(one(e));
         },
         "Pacote danificado em \"a\"."},
        {"H + 30 past the end",
         [] {
             zf::Entry e = zf::stored("a", "x");
             // Adding 30 to this offset gives 2^31 + 14, which is past the archive and also past
             // what a signed 32-bit integer holds, so the bounds check needs a wider type.
             e.localOffset = 0x7FFFFFF0u;
             return build(one(e));
         },
         "Pacote danificado em \"a\"."},
        {"H pointing at the central directory",
         [] {
             zf::Archive a = one(zf::stored("a", "x"));
             // From byte 32 there are 69 bytes left, enough for a 30-byte local header, so the
             // range is acceptable and it is the signature that must give the refusal.
             a.entries[0].localOffset = 32;  // the directory record right after the one local part
             return build(a);
         },
         "Pacote danificado em \"a\"."},
        {"data running past the end",
         [] {
             zf::Entry e = zf::stored("a", "x");
             e.writeLocal = true;
             // The whole archive is 101 bytes long. The message about a cut package shows that the
             // data range is checked before the compressed and declared sizes of a stored entry
             // are compared.
             e.compressedSize = 5000;
             e.uncompressedSize = 1;
             return build(one(e));
         },
         "Pacote cortado em \"a\"."},
        {"declared 10, inflates to 11",
         [] {
             zf::Entry e = zf::deflated("d", "0123456789A");
             // The CRC still belongs to all eleven bytes, so cutting the output at ten and
             // reporting success is not an option. Output beyond the declared size has its own
             // message, unlike output that falls short, as in the row with nine bytes.
             e.uncompressedSize = 10;
             return build(one(e));
         },
         "\"d\" é maior do que diz (recusado por segurança)."},
        {"declared 0, inflates to 1",
         [] {
             zf::Entry e = zf::deflated("d", "0");
             // A declared size of 0 must not lead the reader to skip inflating: the one byte that
             // comes out is already too many.
             e.uncompressedSize = 0;
             return build(one(e));
         },
         "\"d\" é maior do que diz (recusado por segurança)."},
        {"declared 10, inflates to 9",
         [] {
             zf::Entry e = zf::deflated("d", "012345678");
             e.uncompressedSize = 10;
             return build(one(e));
         },
         "\"d\" está corrompido."},
        {"a deflate stream cut before its final block",
         [] {
             zf::Entry e = zf::deflated("d", zf::compressible(20000));
             const QByteArray whole = zf::rawDeflate(e.content);
             // `content` stays whole, so the declared size and the CRC are those of the full
             // 20,000 bytes. Half the stream runs out of input with no final block, and that must
             // end in a refusal rather than in a wait for more.
             e.data = whole.left(whole.size() / 2);
             return build(one(e));
         },
         "\"d\" está corrompido."},
        {"a stream that is not deflate",
         [] {
             zf::Entry e = zf::deflated("d", "abcdef");
             // The lowest three bits of 0xFF announce a final block of the reserved type 3, so
             // inflating fails at the first block header.
             e.data = QByteArray(8, '\xFF');
             return build(one(e));
         },
         "\"d\" está corrompido."},
        {"a wrong CRC with the right length",
         [hello] {
             zf::Entry e = zf::deflated("d", hello);
             // Flipping one bit of the CRC leaves the sizes and the stream right, so nothing but
             // the CRC comparison can refuse this entry.
             e.crc = zf::zlibCrc(hello) ^ 1u;
             return build(one(e));
         },
         "\"d\" está corrompido."},
        {"a stored entry shorter than declared",
         [] {
             zf::Entry e = zf::stored("s", "abc");
             e.uncompressedSize = 4;
             return build(one(e));
         },
         "\"s\" está corrompido."},
        {"extra fields and comments in the directory, a local extra field",
         [hello] {
             zf::Archive a;
             zf::Entry first = zf::deflated("a", hello);
             // The second directory record starts 46 + 1 + 9 + 4 = 60 bytes after the first, and
             // the data of "a" starts 30 + 1 + 7 = 38 bytes into the archive. Missing any of the
             // three lengths would make the reader look in the wrong place.
             first.centralExtra = 9;
             first.centralComment = 4;
             first.localExtra = 7;
             a.entries = {first, zf::stored("b", "x")};
             return build(a);
         },
         "ok 2"},
    };
    for (const ContainerCase& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and `what` names
        // the row that failed.
        EXPECT_EQ(zipOutcome(c.archive()), c.expected) << c.what;
    }
}

TEST(TavrixZipReader, TheWholeBufferBound) {
    // An end record alone at the end of 200 MiB passes the size check; one byte more does not.
    QByteArray buffer(209715200 - 22, '\0');
    // 209715200 is 200 MiB, and the 22 bytes of the record bring the buffer to exactly that. The
    // zeros in front belong to no entry and are accepted as unused space.
    buffer.append(zf::endRecord(0, 0, 0, 0));
    EXPECT_EQ(zipOutcome(buffer), "ok 0");
    // The byte goes in front so that the end record stays last and the total size is the only
    // thing that changes.
    buffer.prepend('\0');
    EXPECT_EQ(zipOutcome(buffer), "Arquivo grande demais para um pacote TAVRIX.");
}

TEST(TavrixZipReader, DeclaredSizesAddingUpPast200MiB) {
    zf::Archive a;
    for (int i = 0; i < 3; ++i) {
        zf::Entry e = zf::deflated("r" + std::to_string(i), zf::compressible(67108864, i + 1));
        // Level 1 keeps deflating three times 64 MiB quick; without `data`, build() would deflate
        // the content again at level 6.
        e.data = zf::rawDeflate(e.content, 1);
        a.entries.push_back(e);
    }
    zf::Entry fourth = zf::stored("last", {});
    // Three entries of 64 MiB leave 8 MiB of the 200 MiB allowed, so 9 MiB goes over while staying
    // under the limit for one entry. The entry has no data, so the expected message also shows
    // that the sum is tested before its content is.
    fourth.uncompressedSize = 9 * 1024 * 1024;
    a.entries.push_back(fourth);
    EXPECT_EQ(zipOutcome(zf::build(a)), "O conteúdo do pacote é grande demais.");
    // The first three alone, 192 MiB, are read.
    a.entries.pop_back();
    EXPECT_EQ(zipOutcome(zf::build(a)), "ok 3");
}

TEST(TavrixZipReader, NamesAreKeptWhole) {
    // The explicit length of 16 keeps the final NUL, which a plain C string would drop at 15. A
    // reader that cut names at a NUL would see the first two entries as duplicates and refuse the
    // archive.
    const std::string withNul("presets/p1.json\0", 16);
    zf::Archive a;
    a.entries = {zf::stored(withNul, "x"), zf::stored("presets/p1.json", "y"), zf::stored("ação/ü.txt", "z")};
    const auto entries = tavrixZipDecode(zf::build(a));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, withNul);
    EXPECT_EQ(entries[0].bytes, "x");
    EXPECT_EQ(entries[1].name, "presets/p1.json");
    EXPECT_EQ(entries[2].name, "ação/ü.txt");
}

// Stored entries of an owned archive share its buffer: they must outlive it, and a write to one of
// them must reach neither the archive nor its neighbours.
TEST(TavrixZipReader, StoredEntriesSharedWithTheArchiveStayIndependent) {
    zf::Archive a;
    a.entries = {zf::stored("a.bin", "first"), zf::deflated("b.bin", QByteArray(4000, 'b')), zf::stored("c.bin", "third")};
    // Declared outside the block, so that the checks after it run when `archive` no longer exists.
    std::vector<TavrixZipEntry> entries;
    QByteArray viewed;
    {
        QByteArray archive = zf::build(a);
        const QByteArray before = archive;
        entries = tavrixZipDecode(archive);
        // A view hands over no ownership, so the bytes taken from it have to stand on their own
        // once the archive is destroyed.
        viewed = tavrixZipDecode(QByteArrayView(archive))[0].bytes;
        // One write replaces a byte in place and the other grows the array. Appended in place in a
        // shared buffer, the "!" would land on the central directory, which follows the data of
        // the last entry.
        entries[0].bytes[0] = 'F';
        entries[2].bytes.append("!");
        EXPECT_EQ(archive, before);
        archive.fill('x');
    }
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].bytes, "First");
    EXPECT_EQ(entries[1].bytes, QByteArray(4000, 'b'));
    EXPECT_EQ(entries[2].bytes, "third!");
    EXPECT_EQ(viewed, "first");
}

TEST(TavrixZipReader, InflatesAcrossManySlices) {
    // More than one 64 KiB input slice and an output that grows many times.
    QByteArray content(3000000, '\0');
    std::mt19937 rng(7);
    // Sixteen equally likely values carry four bits per byte, so the stream cannot shrink much
    // below 1.5 million bytes, which is more than twenty input slices.
    for (qsizetype i = 0; i < content.size(); ++i) content[i] = static_cast<char>(rng() % 16);
    const auto entries = tavrixZipDecode(zf::build(one(zf::deflated("big", content))));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].bytes, content);
}

TEST(TavrixZipCrc, AgreesWithZlib) {
    std::mt19937 rng(3);
    // The sizes sit on both sides of 8 and 16, where a CRC taking several bytes per step would
    // pass to its tail, and include the empty input and one just over 64 KiB.
    for (int size : {0, 1, 7, 8, 9, 15, 16, 17, 1000, 65537}) {
        QByteArray bytes(size, '\0');
        for (char& b : bytes) b = static_cast<char>(rng());
        EXPECT_EQ(tavrixCrc32(bytes), zf::zlibCrc(bytes)) << size;
    }
    // The published check value of CRC-32, which ties the result to the standard and not just to
    // zlib.
    EXPECT_EQ(tavrixCrc32(QByteArray("123456789")), 0xCBF43926u);
}

// The fields of the first local header and directory record of an archive.
struct Fields {
    std::uint16_t localMethod, centralMethod;
    // Taken from the local header alone; only the method is read from both places.
    std::uint32_t crc, compressed, uncompressed;
};

// The archive must start with a local header and contain a directory record. The search takes the
// first match of the directory signature, so entry data holding those same four bytes would
// mislead it.
Fields firstFields(const QByteArray& z) {
    // The casts to unsigned char matter where char is signed: a byte such as 0x9C would otherwise
    // be extended with ones and spoil the upper half.
    auto u16 = [&](qsizetype at) { return static_cast<std::uint16_t>(static_cast<unsigned char>(z[at]) | static_cast<unsigned char>(z[at + 1]) << 8); };
    auto u32 = [&](qsizetype at) { return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16; };
    const qsizetype central = z.indexOf(QByteArray("PK\x01\x02", 4));
    // The method is at 8 in a local header but at 10 in a directory record, which has one more
    // 16-bit version field before it.
    return Fields{u16(8), u16(central + 10), u32(14), u32(18), u32(22)};
}

TEST(TavrixZipWriter, StoredOrDeflated) {
    {
        // An empty entry is stored: even an empty deflate stream takes up bytes, whereas here the
        // compressed size has to be 0. The CRC of no bytes is 0 as well.
        const QByteArray z = tavrixZipEncode({{"empty", {}}});
        const Fields f = firstFields(z);
        EXPECT_EQ(f.localMethod, 0);
        EXPECT_EQ(f.centralMethod, 0);
        EXPECT_EQ(f.crc, 0u);
        EXPECT_EQ(f.compressed, 0u);
        EXPECT_EQ(f.uncompressed, 0u);
        const auto back = tavrixZipDecode(z);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_TRUE(back[0].bytes.isEmpty());
    }
    {
        // Deflated with fixed codes, this byte would need 3 + 9 + 7 = 19 bits, so three bytes
        // instead of one. The writer has to keep the smaller form.
        const QByteArray z = tavrixZipEncode({{"one", QByteArray(1, '\x9c')}});
        EXPECT_EQ(firstFields(z).localMethod, 0);
        EXPECT_EQ(firstFields(z).compressed, 1u);
    }
    {
        const QByteArray text = QByteArray("a tone pack holds presets and the files they use. ").repeated(100);
        const QByteArray z = tavrixZipEncode({{"text", text}});
        EXPECT_EQ(firstFields(z).localMethod, 8);
        EXPECT_LT(firstFields(z).compressed, static_cast<std::uint32_t>(text.size()));
    }
    {
        // Ten MiB of silence would deflate a thousandfold, past what the reader accepts: stored.
        const QByteArray zeros(10 * 1024 * 1024, '\0');
        const QByteArray z = tavrixZipEncode({{"silence.wav", zeros}});
        EXPECT_EQ(firstFields(z).localMethod, 0);
        const auto back = tavrixZipDecode(z);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].bytes, zeros);
    }
}

TEST(TavrixZipWriter, ExactStructures) {
    const QByteArray z = tavrixZipEncode({{"a", "x"}});
    // Local header: signature, version 20, flags 0x0800, method 0, time 0, date 0x0021.
    EXPECT_EQ(z.left(14), QByteArray("PK\x03\x04\x14\x00\x00\x08\x00\x00\x00\x00\x21\x00", 14));
    const qsizetype central = z.indexOf(QByteArray("PK\x01\x02", 4));
    // A 30-byte header, one byte of name and one byte of data.
    EXPECT_EQ(central, 30 + 1 + 1);
    // After the signature: made by version 20, needs version 20, flags 0x0800, method 0, time 0
    // and date 0x0021, which is 1 January 1980. With a fixed date the same entries do not change
    // with the clock.
    EXPECT_EQ(z.mid(central + 4, 12), QByteArray("\x14\x00\x14\x00\x00\x08\x00\x00\x00\x00\x21\x00", 12));
    // The directory record takes 46 bytes and one of name, so the archive is 32 + 47 + 22 = 101
    // bytes with no padding or extra fields.
    EXPECT_EQ(z.size(), 32 + 47 + 22);
    EXPECT_EQ(z.right(22), zf::endRecord(1, 47, 32, 0));
}

TEST(TavrixZipWriter, MixedEntriesRoundTrip) {
    std::mt19937 rng(11);
    QByteArray random(5000, '\0');
    for (char& b : random) b = static_cast<char>(rng());
    // Mixes short text, repeated text, random bytes that deflate cannot shrink, an empty entry and
    // a name outside ASCII, so entries of both methods sit side by side and a wrong offset after
    // one shows in the next.
    const std::vector<TavrixZipEntry> entries = {
        {"manifest.json", "{\"format\":\"tavrix-pack\"}"},
        {"presets/p1.json", QByteArray("{\"values\":{}}").repeated(50)},
        {"resources/x.nam", random},
        {"empty", {}},
        {"ação.txt", zf::compressible(200000)},
    };
    const auto back = tavrixZipDecode(tavrixZipEncode(entries));
    ASSERT_EQ(back.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].name, entries[i].name);
        EXPECT_EQ(back[i].bytes, entries[i].bytes) << entries[i].name;
    }
}

QString fixturePath(const char* name) { return QStringLiteral(TAVRIX_SOURCE_DIR "/tests/fixtures/packs/") + name; }

QByteArray readFixture(const char* name) {
    QFile f(fixturePath(name));
    // A fixture that cannot be opened gives an empty array and no error of its own; the failure
    // then appears where the caller decodes it.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

TEST(TavrixZipReader, ArchivesOfAnotherTool) {
    const auto storedEntries = tavrixZipDecode(readFixture("python_stored.zip"));
    ASSERT_EQ(storedEntries.size(), 2u);
    EXPECT_EQ(storedEntries[0].name, "manifest.json");
    EXPECT_EQ(storedEntries[0].bytes, "{\"format\":\"tavrix-pack\"}");
    EXPECT_EQ(storedEntries[1].name, "presets/p1.json");

    const auto deflatedEntries = tavrixZipDecode(readFixture("python_deflated.zip"));
    ASSERT_EQ(deflatedEntries.size(), 2u);  // the directory "presets/" is left out
    EXPECT_EQ(deflatedEntries[0].name, "notes/readme.txt");
    EXPECT_EQ(deflatedEntries[0].bytes, QByteArray("tone ").repeated(200));
    EXPECT_EQ(deflatedEntries[1].name, "resources/ação.bin");
    QByteArray ramp;
    // Four runs over all 256 byte values, 1024 bytes in all, so zeros and bytes above 127 are
    // covered too.
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 256; ++i) ramp.append(static_cast<char>(i));
    EXPECT_EQ(deflatedEntries[1].bytes, ramp);
}

TEST(TavrixZipWriter, AnotherToolReadsOurArchives) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ours.zip"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(tavrixZipEncode({{"manifest.json", QByteArray("{\"a\": 1}").repeated(40)},
                             {"resources/ação.wav", zf::compressible(100000)},
                             {"empty", {}},
                             {"one", QByteArray(1, '\x01')}}));
    // Closing flushes QFile's buffer; Python could otherwise open an incomplete archive.
    f.close();
    // testzip() checks every CRC; the listing shows the names as the other tool decoded them.
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "print('|'.join('%s:%d:%d' % (i.filename, i.file_size, i.compress_type) for i in z.infolist()))\n");
    QProcess p;
    p.start(python, {QStringLiteral("-c"), script, path});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Each item is name, size and method. The text is 8 bytes repeated 40 times, hence 320, and
    // the last number is 8 for deflated and 0 for stored.
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
              QStringLiteral("manifest.json:320:8|resources/ação.wav:100000:8|empty:0:0|one:1:0"));
}

// Raw deflate streams as other ZIP writers make them: fixed Huffman codes, stored blocks, or a
// new block every `blockBytes` of input.
QByteArray zipOtherDeflate(const QByteArray& in, int level, int strategy, qsizetype blockBytes) {
    z_stream zs{};
    // Negative window bits give a raw stream without the zlib header and trailer, which is the
    // form ZIP entries hold.
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy);
    QByteArray out;
    qsizetype at = 0;
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        const qsizetype take = std::min(blockBytes, in.size() - at);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
        zs.avail_in = static_cast<uInt>(take);
        at += take;
        // `at` has already moved past this slice, so the last slice gets Z_FINISH and the ones
        // before it a full flush, which ends the block and forgets the history. With 65,535 bytes
        // in slices of 997, 65 slices are flushed and the last 730 bytes finish the stream.
        const int flush = at < in.size() ? Z_FULL_FLUSH : Z_FINISH;
        // A full output chunk may mean that more is waiting, so deflate is called again until it
        // leaves room. When finishing, only Z_STREAM_END is the end.
        do {
            char chunk[16384];
            zs.next_out = reinterpret_cast<Bytef*>(chunk);
            zs.avail_out = sizeof chunk;
            ret = deflate(&zs, flush);
            out.append(chunk, static_cast<qsizetype>(sizeof chunk - zs.avail_out));
        } while (zs.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
    }
    deflateEnd(&zs);
    return out;
}

struct ZipOtherWriterCase {
    const char* what;
    int level;
    int strategy;
    qsizetype blockBytes;
};

// Content that deflates about fourfold: short repeats among random bytes, so matches reach back
// across the reader's 64 KiB output slices.
QByteArray zipOtherContent(qsizetype size, std::uint32_t seed) {
    QByteArray out(size, '\0');
    std::mt19937 rng(seed);
    for (qsizetype i = 0; i < size; ++i) {
        // The first 300 bytes are random, because a copy reaches back between 1 and 300 bytes: at
        // i = 300 the furthest source is index 0.
        out[i] = (i >= 300 && rng() % 4 != 0) ? out[i - 1 - static_cast<qsizetype>(rng() % 300)]
                                               : static_cast<char>(rng());
    }
    return out;
}

// A fixed-code stream written bit by bit: `literals` bytes, then a 258-byte match at distance 1
// and the end of the block, so aligned that the stream's last byte holds the match's last bit.
// zlib takes that byte while the match is still to copy: where the reader's 64 KiB output slice
// ends inside the match, all the input is in and part of the output is not out yet.
struct ZipOtherFixedStream {
    QByteArray deflated;
    QByteArray content;
};

// Needs at least one literal, since the match repeats the last one and the first supplies the
// nine-bit code. The stream has 3 + 9 + 8(n - 1) + 8 + 5 + 7 = 8n + 24 bits, so it fills exactly n
// + 3 bytes.
ZipOtherFixedStream zipOtherFixedEndingInAMatch(int literals) {
    ZipOtherFixedStream out;
    std::uint32_t acc = 0;
    int pending = 0;
    const auto bit = [&](std::uint32_t value) {
        // Deflate fills each byte from its lowest bit up, so the first bit written lands in bit 0.
        acc |= (value & 1u) << pending;
        if (++pending == 8) {
            out.deflated.append(static_cast<char>(acc));
            acc = 0;
            pending = 0;
        }
    };
    const auto code = [&](std::uint32_t value, int bits) {  // Huffman codes go most significant bit first
        for (int i = bits - 1; i >= 0; --i) bit(value >> i);
    };
    bit(1);  // the last block,
    bit(1);  // fixed codes
    bit(0);
    for (int i = 0; i < literals; ++i) {
        // One literal of nine bits among the eight-bit ones puts the end on a byte boundary.
        const int value = i == 0 ? 200 : (i * 7) % 144;
        if (value < 144) {
            code(0x30 + value, 8);
        } else {
            // For the value 200 this is 0x190 + 56 = 0x1C8. Values from 144 up have nine-bit fixed
            // codes, and the lower ones have eight bits starting at 0x30.
            code(0x190 + value - 144, 9);
        }
        out.content.append(static_cast<char>(value));
    }
    // Length 258 is symbol 285. The eight-bit codes of symbols 280 to 287 start at 0xC0, which
    // gives 0xC5, and this length has no extra bits.
    code(0xC5, 8);  // length 258
    code(0, 5);     // distance 1
    out.content.append(QByteArray(258, out.content.back()));
    code(0, 7);  // end of block
    // Bits still pending would never reach the stream, so a miscounted code shows up here.
    EXPECT_EQ(pending, 0);
    return out;
}

TEST(TavrixZipReader, StreamsOfOtherWritersDecodeLikePython) {
    const std::vector<ZipOtherWriterCase> cases = {
        {"fixed codes", 6, Z_FIXED, 1 << 30},
        {"fixed codes, level 1", 1, Z_FIXED, 1 << 30},
        {"stored blocks", 0, Z_DEFAULT_STRATEGY, 1 << 30},
        {"many small blocks", 6, Z_DEFAULT_STRATEGY, 997},
        {"many small fixed blocks", 9, Z_FIXED, 4096},
    };
    // Sizes just below, at and just above one 64 KiB slice, exactly two slices, and some that are
    // no multiple of it. Five writers times seven sizes plus three fixed streams make 38 entries,
    // under the reader's limit of 64.
    const std::vector<qsizetype> sizes = {1, 65535, 65536, 65537, 131072, 200003, 1000000};
    zf::Archive archive;
    std::vector<QByteArray> contents;
    for (const auto& c : cases) {
        for (const qsizetype size : sizes) {
            const QByteArray content = zipOtherContent(size, static_cast<std::uint32_t>(size + c.level));
            zf::Entry entry = zf::deflated(std::string(c.what) + "/" + std::to_string(size), content);
            // `content` stays in the entry as the source of the CRC and the declared size; only
            // the stream is replaced.
            entry.data = zipOtherDeflate(content, c.level, c.strategy, c.blockBytes);
            archive.entries.push_back(std::move(entry));
            contents.push_back(content);
        }
    }
    // With 65,436 literals the 65,536-byte slice ends 100 bytes into the match, and with 65,535 it
    // ends after its first byte. With 1000 the whole output fits in one slice.
    for (const int literals : {1000, 65436, 65535}) {
        const ZipOtherFixedStream stream = zipOtherFixedEndingInAMatch(literals);
        zf::Entry entry = zf::deflated("fixed codes ending in a match/" + std::to_string(literals), stream.content);
        entry.data = stream.deflated;
        archive.entries.push_back(std::move(entry));
        contents.push_back(stream.content);
    }
    const QByteArray bytes = zf::build(archive);
    std::vector<TavrixZipEntry> entries;
    try {
        entries = tavrixZipDecode(bytes);
    } catch (const TavrixZipException& e) {
        // Catching the refusal here puts its message in the test report.
        FAIL() << e.message();
    }
    ASSERT_EQ(entries.size(), contents.size());
    std::string ours;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].bytes, contents[i]) << entries[i].name;
        // Same "name:digest" line as the Python script below prints, in archive order, so the two
        // texts can be compared directly.
        ours += entries[i].name + ":" + TavrixSha256::hexOf(entries[i].bytes.data(), static_cast<std::size_t>(entries[i].bytes.size())) + "\n";
    }

    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // The comparison with the original contents has already run by now; without python3 only the
    // second opinion is skipped.
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("others.zip"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    const QString script = QStringLiteral(
        "import sys, zipfile, hashlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist(): print('%s:%s' % (i.filename, hashlib.sha256(z.read(i)).hexdigest()))\n");
    QProcess p;
    p.start(python, {QStringLiteral("-c"), script, path});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), ours);
}

}  // namespace
}  // namespace tavrix
