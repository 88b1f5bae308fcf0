#pragma once

#include <functional>

namespace tavrix {

// The preset mirror file. Placeholder: the presets work brings the real restore; until then it
// restores nothing. The start-up step that calls it, with its time limit, is final.
class TavrixPresetVault {
public:
    // Copies the mirror file's sections into the preference store; calls `done` with the number
    // restored on the UI thread. Never fails.
    static void restore(std::function<void(int restored)> done);
};

}  // namespace tavrix
