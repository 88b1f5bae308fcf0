// The preset mirror's stamp, kept in the app's own folder: which file the vault last wrote, or
// found holding what it would write, as the system tells that file apart from any other (any
// write, copy or replacement makes it another), a fingerprint of its bytes, and one of the text
// each section was laid out from. While a stamp still names the file as it is, the file holds
// exactly those texts: a start whose preference holds them need not read the file. Only ever a
// shortcut: a stamp missing, damaged or naming another file sends the start to the file itself.
// [any thread]
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// The fingerprints of the texts a vault's sections were laid out from.
struct TavrixVaultSectionPrints {
    std::string presets, boards;
};

// A section's fingerprint: an empty list however it is held (none at all in the preference, "[]"
// in the file).
std::string tavrixVaultSectionPrint(const std::string* text);

// The stamp when it names the vault file `vault` as it is now: the same file untouched since, or
// a copy of the file it stamped byte for byte (a profile copied or restored by hand), which is
// then stamped in its place. The copy is read through once to be compared, never cut or kept.
// `stamped` gets the file as stamped.
std::optional<TavrixVaultSectionPrints> tavrixVaultStampOf(const QString& vault, QString* stamped);
// The stamp while it names `vault` untouched since (a copy is not looked at).
std::optional<TavrixVaultSectionPrints> tavrixVaultStampOfUntouched(const QString& vault, QString* stamped = nullptr);
// The fingerprint of a file's bytes a stamp keeps, taken a piece at a time as they are written or
// read: a mirror of tens of megabytes is never held for it.
class TavrixVaultContentPrinter {
public:
    void add(std::string_view bytes);
    std::string finish();

private:
    std::string chunk_;   // up to a megabyte: the pieces a text comes in do not change its print
    std::string prints_;  // each full chunk's fingerprint
};
// The fingerprint of the file's bytes; empty when it cannot be read whole.
std::string tavrixVaultContentPrint(const QString& vault);
// Stamps `vault` as it is now; with `content`, the fingerprint of the bytes just written to it,
// which are then not read again. Not written durably: a failure, or a stop halfway, leaves none.
void tavrixWriteVaultStamp(const QString& vault, const TavrixVaultSectionPrints& prints,
                           const std::optional<std::string>& content = std::nullopt);
// Before the file changes: a stamp must never name what the file no longer holds.
void tavrixRemoveVaultStamp();

}  // namespace tavrix
