/*
 * Maps the manifest's enumerations to their JSON codes and back. Platforms and licences each have
 * one table searched in both directions, so a new member needs its row there to be written and
 * read; resource types are compared directly. Unknown platform or licence codes fall back to a
 * member, while an unknown resource type gives nothing.
 */
#include "features/tone_pack/domain/tavrix_pack_enums.h"

#include <array>
#include <utility>

namespace tavrix {

namespace {

constexpr std::array<std::pair<TavrixPackPlatform, std::string_view>, 3> kPlatforms{{
    {TavrixPackPlatform::windows, "windows"},
    {TavrixPackPlatform::android, "android"},
    {TavrixPackPlatform::other, "other"},
}};

constexpr std::array<std::pair<TavrixPackLicense, std::string_view>, 6> kLicenses{{
    {TavrixPackLicense::own, "own"},
    {TavrixPackLicense::cc0, "CC0"},
    {TavrixPackLicense::ccBy, "CC-BY-4.0"},
    {TavrixPackLicense::licensedRedistributable, "licensed-redistributable"},
    {TavrixPackLicense::personalUse, "personal-use"},
    {TavrixPackLicense::unknown, "unknown"},
}};

}  // namespace

std::string_view tavrixPackCode(TavrixPackResourceType type) { return type == TavrixPackResourceType::nam ? "nam" : "ir"; }

std::string_view tavrixPackCode(TavrixPackPlatform platform) {
    for (const auto& [member, code] : kPlatforms) {
        if (member == platform) return code;
    }
    // Reached only by a value without a row in the table.
    return "other";
}

std::string_view tavrixPackCode(TavrixPackLicense license) {
    for (const auto& [member, code] : kLicenses) {
        if (member == license) return code;
    }
    return "unknown";
}

// There is no fallback member here: TavrixPackResource::fromJson drops a resource whose type is
// unknown.
std::optional<TavrixPackResourceType> tavrixPackResourceTypeFromCode(std::string_view code) {
    if (code == "nam") return TavrixPackResourceType::nam;
    if (code == "ir") return TavrixPackResourceType::ir;
    return std::nullopt;
}

TavrixPackPlatform tavrixPackPlatformFromCode(const std::optional<std::string>& code) {
    if (code) {
        for (const auto& [member, text] : kPlatforms) {
            if (text == *code) return member;
        }
    }
    return TavrixPackPlatform::other;
}

TavrixPackLicense tavrixPackLicenseFromCode(const std::optional<std::string>& code) {
    if (code) {
        for (const auto& [member, text] : kLicenses) {
            if (text == *code) return member;
        }
    }
    return TavrixPackLicense::unknown;
}

// A missing or misspelt licence is read as unknown, so it does not travel either. A new licence
// member would travel unless it is added here.
bool tavrixPackLicenseTravels(TavrixPackLicense license) {
    return license != TavrixPackLicense::personalUse && license != TavrixPackLicense::unknown;
}

}  // namespace tavrix
