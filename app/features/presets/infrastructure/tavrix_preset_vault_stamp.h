// The preset mirror's stamp, kept in the app's own folder: which file the vault last wrote, or
// found holding what it would write, as the system tells that file apart from any other (any
// write, copy or replacement makes it another), and a fingerprint of the text each section was
// laid out from. While a stamp still names the file as it is, the file holds exactly those texts:
// a start whose preference holds them need not read the file. Only ever a shortcut: a stamp
// missing, damaged or naming another file sends the start to the file itself. [any thread]
#pragma once

#include <QString>

#include <optional>
#include <string>

namespace tavrix {

// The fingerprints of the texts a vault's sections were laid out from.
struct TavrixVaultSectionPrints {
    std::string presets, boards;
};

// A section's fingerprint: an empty list however it is held (none at all in the preference, "[]"
// in the file).
std::string tavrixVaultSectionPrint(const std::string* text);

// The stamp when it names the vault file `vault`; `identity` gets the file as stamped.
std::optional<TavrixVaultSectionPrints> tavrixReadVaultStamp(const QString& vault, QString* identity);
// Stamps `vault` as it is now. Not written durably: a failure, or a stop halfway, leaves none.
void tavrixWriteVaultStamp(const QString& vault, const TavrixVaultSectionPrints& prints);
// Before the file changes: a stamp must never name what the file no longer holds.
void tavrixRemoveVaultStamp();

}  // namespace tavrix
