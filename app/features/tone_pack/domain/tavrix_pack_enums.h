#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// The enumerations of a pack manifest, each with its JSON code. fromCode answers the member whose
// code equals the text exactly (case matters), else the enumeration's fallback.

enum class TavrixPackResourceType { nam, ir };

enum class TavrixPackPlatform { windows, android, other };

enum class TavrixPackLicense { own, cc0, ccBy, licensedRedistributable, personalUse, unknown };

std::string_view tavrixPackCode(TavrixPackResourceType type);
std::string_view tavrixPackCode(TavrixPackPlatform platform);
std::string_view tavrixPackCode(TavrixPackLicense license);

// The platform of this app.
inline constexpr TavrixPackPlatform kTavrixPackThisPlatform = TavrixPackPlatform::windows;

std::optional<TavrixPackResourceType> tavrixPackResourceTypeFromCode(std::string_view code);
TavrixPackPlatform tavrixPackPlatformFromCode(const std::optional<std::string>& code);  // else other
TavrixPackLicense tavrixPackLicenseFromCode(const std::optional<std::string>& code);    // else unknown

// Whether a file under this licence may travel inside a pack (else it is named only).
bool tavrixPackLicenseTravels(TavrixPackLicense license);

}  // namespace tavrix
