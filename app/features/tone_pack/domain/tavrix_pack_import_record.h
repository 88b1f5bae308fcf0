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

// A file an import added, as the library's item stood once the import had it in: the item's
// `updatedAt`, so a file the player changed since (renamed, tagged, marked) is told apart.
struct TavrixPackAddedFile {
    std::string sha256;
    ToneDateTime updatedAt;

    friend bool operator==(const TavrixPackAddedFile&, const TavrixPackAddedFile&) = default;
};

// What an import is about to change, written before it changes it, so that an import cut short
// (the app killed, the machine off) is found and taken back at the next start. Only what the
// import's own marks prove to be its own is taken back; an intent of an older version carries no
// marks, so nothing of it is.
struct TavrixPackImportIntent {
    std::string packId;
    ToneDateTime startedAt;
    std::vector<std::string> resources;             // SHA-256 of files the library did not hold
    std::vector<TavrixPackIntendedPreset> presets;  // known once the files are in
    // The work folder the files are handed to the library from: the library keeps each item's
    // source path, and this import's files came from here and from nowhere else.
    std::optional<std::string> workDir = std::nullopt;
    std::vector<TavrixPackAddedFile> added{};  // each written down once the library has it in
    // The store's id of each preset of `presets`, in order, written down once it is saved: the
    // store's ids are save times, which a clock set back makes no proof of anything.
    std::vector<std::string> savedPresets{};
    // The id each preset of `presets` is to be saved under, in order, fixed and written down before
    // the first is saved: a kill between a save and its line in `savedPresets` leaves no preset
    // unnamed. An id no preset has was never saved. Empty in intents of older versions.
    std::vector<std::string> presetIds{};

    TavrixPackJson toJson() const;
    // Nothing for anything but the form toJson writes (the keys older versions did not write may
    // be absent).
    static std::optional<TavrixPackImportIntent> fromJson(const TavrixPackJson& value);

    friend bool operator==(const TavrixPackImportIntent&, const TavrixPackImportIntent&) = default;
};

// Local time without a zone: "2026-12-15T10:30:12.345" with three more digits of microseconds
// when they are not zero.
std::string tavrixPackLocalIso(ToneDateTime when);

}  // namespace tavrix
