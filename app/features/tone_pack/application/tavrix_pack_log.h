#pragma once

#include <functional>
#include <string>

namespace tavrix {

// The pack feature's console lines, "TAVRIX PACKS: " + text, on stderr unless a sink is set.
// [UI thread]
void tavrixPackLog(const std::string& text);

// Test seam: where the lines go (stderr when empty).
void tavrixPackSetLogSink(std::function<void(const std::string& line)> sink);

}  // namespace tavrix
