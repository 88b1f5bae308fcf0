#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "neural/models/neural_model.h"

// Reading a model file's JSON within the model limits (model_limits.h). The text is checked by a
// counting pass before any tree is built, so refusing a file costs little more than its text.
namespace VazevaReviv {

// [control thread] The first JSON value of the file, as the library's stream reader reads it (what
// follows that value is ignored). A folder, or a file that does not open, reads as empty text.
// Raises an English runtime error for a file over kMaxModelFileBytes (before reading it when its
// size is known) and for text that crosses a limit of checkModelJsonText; the library's parse
// errors pass through.
Json readModelJsonFile(const std::filesystem::path& path);

// Checks the first JSON value of text against the limits, stopping at the first one crossed:
// nesting deeper than kMaxModelJsonDepth, an array of more than kMaxModelWeights elements, more
// than kMaxModelWeights values inside one "weights" value, and a tree that would take more than
// kMaxModelJsonTreeBytesPerFileByte times the text's size plus kModelJsonTreeSlackBytes, or more
// than kMaxModelJsonTreeBytes. Raises an English runtime error naming the limit, or the library's
// own parse error for malformed text.
void checkModelJsonText(std::string_view text);

// The first JSON value of text, checked by checkModelJsonText before the tree is built.
Json parseModelJsonText(std::string_view text);

}  // namespace VazevaReviv
