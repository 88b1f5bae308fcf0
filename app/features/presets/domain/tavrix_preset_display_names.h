#pragma once

#include <QString>

#include <optional>

namespace tavrix {

// The Live card name of a factory preset id ("rock" → "TAVRIX ROCK STAGE"); none for any other id.
std::optional<QString> tavrixPresetDisplayName(const QString& factoryPresetId);

}  // namespace tavrix
