#pragma once

#include "features/tone_library/domain/tone_date_time.h"
#include "features/tone_pack/domain/tavrix_pack_manifest.h"

#include <map>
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
    // Preset id to the SHA-256 of the preset's content as saved (tavrixPresetContentSha), so an
    // undo leaves a preset the player changed since; empty in records of older versions.
    std::map<std::string, std::string> presetContents{};

    TavrixPackJson toJson() const;
    // Nothing without a readable "importedAt"; TavrixPackTypeError for a present value of the
    // wrong type.
    static std::optional<TavrixPackImportRecord> fromJson(const TavrixPackJson& value);

    friend bool operator==(const TavrixPackImportRecord&, const TavrixPackImportRecord&) = default;
};

// A preset an import is about to save: its name and content (tavrixPresetContentSha).
struct TavrixPackIntendedPreset {
    std::string name;
    std::string contentSha256;

    friend bool operator==(const TavrixPackIntendedPreset&, const TavrixPackIntendedPreset&) = default;
};

// What an import is about to change, written before it changes it, so that an import cut short
// (the app killed, the machine off) is found and taken back at the next start.
struct TavrixPackImportIntent {
    std::string packId;
    ToneDateTime startedAt;
    std::vector<std::string> resources;             // SHA-256 of files the library did not hold
    std::vector<TavrixPackIntendedPreset> presets;  // known once the files are in

    TavrixPackJson toJson() const;
    // Nothing for anything but the form toJson writes.
    static std::optional<TavrixPackImportIntent> fromJson(const TavrixPackJson& value);

    friend bool operator==(const TavrixPackImportIntent&, const TavrixPackImportIntent&) = default;
};

// Local time without a zone: "2026-12-15T10:30:12.345" with three more digits of microseconds
// when they are not zero.
std::string tavrixPackLocalIso(ToneDateTime when);

}  // namespace tavrix
