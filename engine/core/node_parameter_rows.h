#pragma once

#include "core/audio_node.h"

namespace tavrix {

// [audio thread] The node rows of the parameter dispatcher: targets 0-9 address nodes 0-9, targets
// 12, 13 and 14 address nodes 10 (Dero 80), 11 (wah) and 12 (phaser). `node` is the inner node
// of that index, already checked to exist. lastAmpTone holds the handle's last amp bass, mid and
// treble values (target 4). Messages outside the rows are ignored.
void dispatchNodeParameter(int target, IAudioNode& node, int param, float value, float (&lastAmpTone)[3]);

}  // namespace tavrix
