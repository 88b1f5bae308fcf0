#include "features/tone_library/application/tone_library_legacy_merge.h"

namespace tavrix {

void ToneLibraryLegacyMerge::run(std::function<void(int merged)> done) {
    if (done) done(0);
}

}  // namespace tavrix
