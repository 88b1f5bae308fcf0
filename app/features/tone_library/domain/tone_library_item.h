#pragma once

#include "features/tone_library/domain/tone_analysis.h"
#include "features/tone_library/domain/tone_date_time.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class ToneRecordNode;

// An item id: the SHA-256 of the content as 64 lower-case hexadecimal digits. Ids and the file
// names made from them come from files the user can edit, and they become path parts, so
// nothing else is accepted as one.
bool isToneItemId(std::string_view text);

enum class ToneItemFileStatus { ok, missing, changed };

// The record of an impulse response's converted engine copy.
struct ToneIrConversion {
    using Json = nlohmann::ordered_json;

    std::string fileName;  // in "convertidos"; always the item id + ".wav"
    std::string sha256;
    std::vector<std::string> steps;
    double gainDb = 0.0;
    std::int64_t frames = 0;
    std::int64_t sourceSampleRate = 0;
    double trimmedMs = 0.0;
    bool truncated = false;
    std::string converterVersion;

    Json toJson() const;
    // None unless "fileName" and "sha256" are texts; the caller checks the name against its id.
    static std::optional<ToneIrConversion> fromJson(const Json& object);

    friend bool operator==(const ToneIrConversion&, const ToneIrConversion&) = default;
};

// The changes of ToneLibraryItem::copyWith; an unset member keeps the current value. The outer
// optional of conversion, notes and style lets a change set them to none.
struct ToneLibraryItemChanges {
    std::optional<ToneAnalysis> analysis = std::nullopt;
    std::optional<std::string> analyzerVersion = std::nullopt;
    std::optional<std::vector<std::string>> collections = std::nullopt;
    std::optional<std::optional<ToneIrConversion>> conversion = std::nullopt;
    std::optional<std::string> displayName = std::nullopt;
    std::optional<bool> favorite = std::nullopt;
    std::optional<ToneItemFileStatus> fileStatus = std::nullopt;
    std::optional<std::optional<std::string>> notes = std::nullopt;
    std::optional<std::optional<std::string>> style = std::nullopt;
    std::optional<std::vector<std::string>> tags = std::nullopt;
    std::optional<ToneDateTime> updatedAt = std::nullopt;
};

// One library entry. id, kind, originalFileName, sourcePath, storedFileName, sizeBytes and
// importedAt never change after the item is made.
struct ToneLibraryItem {
    using Json = nlohmann::ordered_json;

    std::string id;
    ToneFileKind kind = ToneFileKind::unknown;
    std::string displayName;
    std::string originalFileName;
    std::string sourcePath;
    std::string storedFileName;  // in "originais"; always the id + ".nam" or ".wav"
    std::int64_t sizeBytes = 0;
    ToneDateTime importedAt;
    ToneDateTime updatedAt;
    ToneAnalysis analysis;
    std::string analyzerVersion;
    bool favorite = false;
    std::vector<std::string> tags;
    std::vector<std::string> collections;
    std::optional<std::string> style;
    std::optional<std::string> notes;
    ToneItemFileStatus fileStatus = ToneItemFileStatus::ok;  // never stored
    HeapOptional<ToneIrConversion> conversion;  // on the heap, as the analysis's optional parts

    ToneLibraryItem copyWith(const ToneLibraryItemChanges& changes) const;

    Json toJson() const;
    // None for an unreadable record: no id of the item form, no stored file name made from that
    // id, or no analysis object. A conversion whose file name is not the id + ".wav" reads as
    // none, so the library converts again.
    static std::optional<ToneLibraryItem> fromJson(const Json& object);
    // The same reading of a record read straight from a file.
    static std::optional<ToneLibraryItem> fromRecord(const ToneRecordNode& object);

    friend bool operator==(const ToneLibraryItem&, const ToneLibraryItem&) = default;
};

}  // namespace tavrix
