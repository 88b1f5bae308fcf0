/*
 * Ties a vault file's path and system identity to fingerprints of its bytes and of its two section
 * texts, in one small JSON file that is read again at each lookup. A lookup compares path and
 * identity first; tavrixVaultStampOf alone goes on to read the vault's bytes, and stamps a
 * matching copy anew. Every write passes through writeVaultStamp, which needs an identity taken
 * before the bytes were read and removes the stamp when that no longer holds.
 */
#include "features/presets/infrastructure/tavrix_preset_vault_stamp.h"

#include "core/files/regular_file.h"
#include "core/hash/tavrix_text_fingerprint.h"
#include "core/paths/app_folders.h"

#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavrix {

namespace {

struct VaultStamp {
    std::string file, identity, content;
    TavrixVaultSectionPrints prints;
};

QString vaultStampFile() { return AppFolders::appSupport() + QStringLiteral("/tavrix_presets_mirror.json"); }

std::optional<VaultStamp> readVaultStamp() {
    QFile f(vaultStampFile());
    if (!f.exists() || !tavrixOpenForReading(f)) return std::nullopt;
    // A stamp longer than this is cut short, fails to parse and counts as none; the parser is told
    // not to throw, and its discarded value is no object.
    const QByteArray bytes = f.read(4096);
    const auto stamp = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!stamp.is_object()) return std::nullopt;
    // A missing or non-string field reads as empty. An empty identity or content never matches,
    // because the lookups refuse those.
    const auto text = [&stamp](const char* key) {
        const auto it = stamp.find(key);
        return it != stamp.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return VaultStamp{text("file"), text("identity"), text("content"), {text("presets"), text("boards")}};
}

// The stamp, when the file stayed as `identity` while its bytes were read for `content`.
void writeVaultStamp(const QString& vault, const QString& identity, const std::string& content,
                     const TavrixVaultSectionPrints& prints) {
    // The second look at the identity catches a vault replaced while its bytes were being read:
    // the fingerprint might then belong to neither file, so the old stamp goes too.
    if (identity.isEmpty() || content.empty() || tavrixFileIdentity(vault) != identity) {
        tavrixRemoveVaultStamp();
        return;
    }
    nlohmann::json stamp = nlohmann::json::object();
    stamp["file"] = vault.toStdString();
    stamp["identity"] = identity.toStdString();
    stamp["content"] = content;
    stamp["presets"] = prints.presets;
    stamp["boards"] = prints.boards;
    const std::string text = stamp.dump();
    QSaveFile f(vaultStampFile());
    // QSaveFile leaves the earlier stamp in place when a write or commit fails, so that one is
    // removed by hand.
    if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), qint64(text.size())) != qint64(text.size()) || !f.commit())
        tavrixRemoveVaultStamp();
}

}  // namespace

namespace {

// Part of what a stored fingerprint means: with another size, files longer than a chunk would get
// another print and stop matching their stamps.
constexpr std::size_t kVaultPrintChunk = std::size_t(1) << 20;

// Little-endian, as the fingerprints themselves: a profile copied to another machine compares alike.
void appendVaultPrint(std::string& out, std::string_view chunk) {
    const std::uint64_t print = tavrixTextFingerprint(chunk);
    // Lowest byte first: 0x0102 is appended as 02 01 and six zero bytes.
    for (int byte = 0; byte < 8; ++byte) out.push_back(static_cast<char>((print >> (8 * byte)) & 0xFF));
}

}  // namespace

// Fills the chunk to exactly its full size before printing it, so 2.5 MB leaves two prints and
// half a chunk waiting, whatever pieces it came in.
void TavrixVaultContentPrinter::add(std::string_view bytes) {
    while (!bytes.empty()) {
        if (chunk_.capacity() < kVaultPrintChunk) chunk_.reserve(kVaultPrintChunk);
        const std::size_t take = std::min(bytes.size(), kVaultPrintChunk - chunk_.size());
        chunk_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (chunk_.size() == kVaultPrintChunk) {
            appendVaultPrint(prints_, chunk_);
            chunk_.clear();
        }
    }
}

// Prints the unfinished last chunk, then takes the fingerprint of all the chunk prints together.
// Both buffers are emptied, so the printer can start on another text.
std::string TavrixVaultContentPrinter::finish() {
    if (!chunk_.empty()) appendVaultPrint(prints_, chunk_);
    std::string out = tavrixTextFingerprintHex(prints_);
    chunk_ = std::string();
    prints_.clear();
    return out;
}

std::string tavrixVaultContentPrint(const QString& vault) {
    QFile f(vault);
    if (!tavrixOpenForReading(f)) return {};
    std::vector<char> buffer(kVaultPrintChunk);
    TavrixVaultContentPrinter printer;
    for (;;) {
        const qint64 got = f.read(buffer.data(), qint64(buffer.size()));
        // An error midway gives the empty string, not the print of a part; writeVaultStamp takes
        // that as a reason to keep no stamp.
        if (got < 0) return {};
        if (got == 0) break;
        printer.add(std::string_view(buffer.data(), std::size_t(got)));
    }
    return printer.finish();
}

std::string tavrixVaultSectionPrint(const std::string* text) {
    // A null pointer, an empty text and "[]" all get the same print.
    return tavrixTextFingerprintHex(text && !text->empty() ? std::string_view(*text) : std::string_view("[]"));
}

std::optional<TavrixVaultSectionPrints> tavrixVaultStampOfUntouched(const QString& vault, QString* identity) {
    const auto stamp = readVaultStamp();
    const QString now = tavrixFileIdentity(vault);
    if (!stamp || now.isEmpty() || QString::fromStdString(stamp->file) != vault || QString::fromStdString(stamp->identity) != now)
        return std::nullopt;
    if (identity) *identity = now;
    return stamp->prints;
}

// `stamped` must not be null, and is set only when prints are returned. A copy may lie at another
// path than the stamped file, since its bytes alone are compared.
std::optional<TavrixVaultSectionPrints> tavrixVaultStampOf(const QString& vault, QString* stamped) {
    const auto stamp = readVaultStamp();
    if (!stamp) return std::nullopt;
    // Taken before the bytes are read, so writeVaultStamp can tell whether the file changed
    // meanwhile.
    const QString identity = tavrixFileIdentity(vault);
    if (identity.isEmpty()) return std::nullopt;
    if (QString::fromStdString(stamp->file) == vault && QString::fromStdString(stamp->identity) == identity) {
        *stamped = identity;
        return stamp->prints;
    }
    // A stamp from before the file's bytes were stamped names no copy.
    if (stamp->content.empty() || tavrixVaultContentPrint(vault) != stamp->content) return std::nullopt;
    // Stamped in its place, so that a save afterwards still knows the other section's text.
    writeVaultStamp(vault, identity, stamp->content, stamp->prints);
    // Read back instead of returning the prints at hand: the write may have removed the stamp, and
    // then there is no answer.
    return tavrixVaultStampOfUntouched(vault, stamped);
}

// A given `content` is stored without being checked against the file, so it must be the print of
// the bytes the file holds now.
void tavrixWriteVaultStamp(const QString& vault, const TavrixVaultSectionPrints& prints,
                           const std::optional<std::string>& content) {
    const QString identity = tavrixFileIdentity(vault);
    writeVaultStamp(vault, identity, content ? *content : tavrixVaultContentPrint(vault), prints);
}

void tavrixRemoveVaultStamp() { QFile::remove(vaultStampFile()); }

}  // namespace tavrix
