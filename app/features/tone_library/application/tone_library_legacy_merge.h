#pragma once

#include <functional>

namespace tavrix {

// One-time merge of an older installation's tone library. Placeholder: the tone library work
// brings the real merge; until then it merges nothing. The start-up step is final.
class ToneLibraryLegacyMerge {
public:
    // Calls `done` with the number of items merged on the UI thread. Never fails.
    static void run(std::function<void(int merged)> done);
};

}  // namespace tavrix
