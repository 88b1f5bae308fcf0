#pragma once

#include "features/tone_library/domain/tone_date_time.h"
#include "features/tone_pack/domain/tavrix_pack_manifest.h"

#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// What one applied import added: the presets it created and the library files it brought in.
struct TavrixPackImportRecord {
    std::string packId;
    std::string title;
    ToneDateTime importedAt;
    std::vector<std::string> presetIds;
    std::vector<std::string> newResources;  // SHA-256, each once

    TavrixPackJson toJson() const;
    // Nothing without a readable "importedAt"; TavrixPackTypeError for a present value of the
    // wrong type.
    static std::optional<TavrixPackImportRecord> fromJson(const TavrixPackJson& value);

    friend bool operator==(const TavrixPackImportRecord&, const TavrixPackImportRecord&) = default;
};

// Local time without a zone: "2026-12-15T10:30:12.345" with three more digits of microseconds
// when they are not zero.
std::string tavrixPackLocalIso(ToneDateTime when);

}  // namespace tavrix
