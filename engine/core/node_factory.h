#pragma once

#include <memory>

#include "core/audio_node.h"

namespace tavrix {

// [control thread] Creates the node object for a node index (0..12) in its creation defaults.
std::unique_ptr<IAudioNode> createNode(int index);

}  // namespace tavrix
