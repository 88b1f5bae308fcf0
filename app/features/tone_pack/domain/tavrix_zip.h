#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix {

// One file of a pack archive: its path inside the archive ("/" as separator, UTF-8) and its
// uncompressed content.
struct TavrixZipEntry {
    std::string name;
    QByteArray bytes;
};

// A refusal of the archive reader; what() is the user message.
class TavrixZipException : public std::runtime_error {
public:
    explicit TavrixZipException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The reflected CRC-32 of ZIP (IEEE 802.3).
std::uint32_t tavrixCrc32(QByteArrayView bytes);

// The archive of `entries`, in list order, each deflated (raw, level 6) when that is worth it and
// stored otherwise. The caller keeps within the format: fewer than 65,536 entries, names of at most
// 65,535 bytes and everything below 4 GiB. [any thread]
QByteArray tavrixZipEncode(const std::vector<TavrixZipEntry>& entries);

// The entries of an archive in central directory order, directories left out; every check of the
// reader's subset and limits refuses with TavrixZipException. Holds nothing after a refusal.
// Stored entries are copied out of the view. [any thread]
std::vector<TavrixZipEntry> tavrixZipDecode(QByteArrayView archive);
// The same, with stored entries sharing `archive`'s bytes (copy on write), so a pack of large
// stored resources is neither copied nor held twice. Like QByteArray::fromRawData, such an entry
// is not followed by a '\0': read it by its size. [any thread]
std::vector<TavrixZipEntry> tavrixZipDecode(const QByteArray& archive);

namespace tavrix_zip_detail {

// The raw deflate stream `compressed` inflated into a buffer that never holds more than
// `declaredSize` bytes; more output, a stream error or a stream without its end refuses.
QByteArray inflateLimited(QByteArrayView compressed, std::uint32_t declaredSize, const std::string& name);

// The reader's limits.
inline constexpr std::int64_t kMaxArchiveBytes = 209715200;  // 200 MiB
inline constexpr std::int64_t kMaxEntryBytes = 67108864;     // 64 MiB
inline constexpr std::int64_t kMaxTotalBytes = 209715200;
inline constexpr std::uint32_t kMaxEntries = 64;
inline constexpr std::uint32_t kMaxRatio = 200;

}  // namespace tavrix_zip_detail

}  // namespace tavrix
