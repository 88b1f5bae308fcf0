#pragma once

#include "features/tone_library/domain/tone_date_time.h"
#include "features/tone_pack/domain/tavrix_pack_enums.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

using TavrixPackJson = nlohmann::ordered_json;

// A manifest refused as a whole; what() is the user message.
class TavrixPackFormatError : public std::runtime_error {
public:
    static constexpr const char* kNotAPack = "Este arquivo não é um pacote de som da TAVRIX.";
    static constexpr const char* kNewer =
        "Este pacote foi feito numa TAVRIX mais nova. Atualize a TAVRIX Rigwerk para abrir.";
    explicit TavrixPackFormatError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A manifest value of the wrong JSON type where the format allows no leniency; not a pack
// refusal (the import shows it as a read error).
class TavrixPackTypeError : public std::runtime_error {
public:
    explicit TavrixPackTypeError(const std::string& description) : std::runtime_error(description) {}
};

struct TavrixPackRights {
    TavrixPackLicense license = TavrixPackLicense::unknown;
    std::string author;
    std::string credit;
    std::string source;

    TavrixPackJson toJson() const;
    static TavrixPackRights fromJson(const TavrixPackJson& value);

    friend bool operator==(const TavrixPackRights&, const TavrixPackRights&) = default;
};

struct TavrixPackResource {
    std::string sha256;
    TavrixPackResourceType type = TavrixPackResourceType::nam;
    std::string displayName;
    bool included = false;
    std::int64_t bytes = 0;
    TavrixPackRights rights;

    // "lib:<sha256>", the tone library id presets use.
    std::string libraryId() const { return "lib:" + sha256; }
    // The entry name inside the pack when the file travels, else nothing.
    std::optional<std::string> file() const;

    TavrixPackJson toJson() const;
    static std::optional<TavrixPackResource> fromJson(const TavrixPackJson& value);

    friend bool operator==(const TavrixPackResource&, const TavrixPackResource&) = default;
};

struct TavrixPackCalibration {
    TavrixPackPlatform platform = TavrixPackPlatform::other;
    std::optional<std::string> basePresetId;
    std::optional<double> baseFactoryLevelDb;

    TavrixPackJson toJson() const;
    static TavrixPackCalibration fromJson(const TavrixPackJson& value, TavrixPackPlatform manifestPlatform);

    friend bool operator==(const TavrixPackCalibration&, const TavrixPackCalibration&) = default;
};

struct TavrixPackPresetEntry {
    std::string file;
    std::string name;
    std::vector<std::string> resources;
    TavrixPackCalibration calibration;

    TavrixPackJson toJson() const;
    static std::optional<TavrixPackPresetEntry> fromJson(const TavrixPackJson& value, TavrixPackPlatform manifestPlatform);

    friend bool operator==(const TavrixPackPresetEntry&, const TavrixPackPresetEntry&) = default;
};

struct TavrixPackManifest {
    std::int64_t formatVersion = 1;
    std::string packId;
    std::string kind;
    std::string title;
    std::string description;
    std::vector<std::string> tags;
    std::string displayName;
    ToneDateTime createdAt;
    std::string version;
    TavrixPackPlatform platform = TavrixPackPlatform::other;
    std::vector<std::pair<std::string, std::string>> reference;  // in the order read
    std::vector<TavrixPackPresetEntry> presets;
    std::vector<TavrixPackResource> resources;
    TavrixPackJson extras = TavrixPackJson::object();  // top-level keys this format does not know

    // The first resource with this SHA-256.
    const TavrixPackResource* resource(std::string_view sha256) const;

    TavrixPackJson toJson() const;
    // Lenient and bounded: throws TavrixPackFormatError (not a pack, or a newer format) and
    // TavrixPackTypeError (a value of the wrong type where none is tolerated), nothing else.
    static TavrixPackManifest fromJson(const TavrixPackJson& value);
};

}  // namespace tavrix
