#pragma once

#include "features/tone_pack/domain/tavrix_pack_manifest.h"

#include <QByteArray>
#include <QByteArrayView>

#include <map>
#include <stdexcept>
#include <string>

namespace tavrix {

// A pack refusal; what() is the message shown to the user unchanged.
class TavrixPackException : public std::runtime_error {
public:
    explicit TavrixPackException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A decoded pack: the manifest, each preset file's JSON map by entry name, the bytes of every
// file that travels inside by SHA-256, and the credits text (empty when there is none).
struct TavrixPackContent {
    TavrixPackManifest manifest;
    std::map<std::string, TavrixPackJson> presets;
    std::map<std::string, QByteArray> resources;
    std::string licenseText;
};

// The bytes of a pack file. `content.resources` must hold every included resource.
// [any thread]
QByteArray tavrixPackEncode(const TavrixPackContent& content);

// A complete, verified pack, or TavrixPackException; a TavrixPackTypeError of the manifest passes
// through. Touches no file. [any thread]
TavrixPackContent tavrixPackDecode(QByteArrayView bytes);
// The same, with the resources sharing `bytes` instead of copies of them. [any thread]
TavrixPackContent tavrixPackDecode(const QByteArray& bytes);

namespace tavrix_pack_detail {
inline constexpr qsizetype kMaxJsonEntryBytes = 2097152;  // 2 MiB, also the largest LICENSE.txt read
inline constexpr int kMaxJsonDepth = 64;
inline constexpr int kMaxLicenseUnits = 20000;
}  // namespace tavrix_pack_detail

}  // namespace tavrix
