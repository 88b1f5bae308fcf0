#pragma once

namespace tavrix {

// The detail the places put after their own "cannot read" text when what a name holds is not a
// regular file. Free of Qt, so the platform layer's lock file says it in the same words.
inline constexpr const char* kTavrixNotARegularFile = "não é um arquivo comum";

}  // namespace tavrix
