#pragma once

#include "features/tone_library/application/tone_library.h"

#include <functional>
#include <memory>
#include <vector>

namespace tavrix {

class ToneLibraryIrSource;

// The app's one open tone library: opened on first demand and kept for the life of the process,
// so every page and flow works on the same items under the one lock, and what one changes the
// next sees without reading the folder again. A call while it opens waits for that opening; a
// failed opening is not kept, so the next call tries again. [UI thread]
class ToneLibraryKeeper {
public:
    using Opener = std::function<void(ToneReply<std::shared_ptr<ToneLibrary>> done, ToneLibrary::Progress onProgress)>;

    // `catalogue`, when given, is kept current with the library's changes from its opening on.
    explicit ToneLibraryKeeper(Opener opener, std::shared_ptr<ToneLibraryIrSource> catalogue = {});
    ~ToneLibraryKeeper();
    ToneLibraryKeeper(const ToneLibraryKeeper&) = delete;
    ToneLibraryKeeper& operator=(const ToneLibraryKeeper&) = delete;

    // Answers the kept library: at once (before returning) when it is open, otherwise when the
    // opening answers, which `onProgress` follows until then.
    void open(ToneReply<std::shared_ptr<ToneLibrary>> done, ToneLibrary::Progress onProgress = {});
    // The kept library; none before it opened.
    std::shared_ptr<ToneLibrary> current() const;
    bool opening() const { return opening_; }

    // No opening starts between these two (calls wait): the start-up merge writes the folder
    // under the lock first, so the library opens with what it brought.
    void holdOpening();
    void releaseOpening();

private:
    struct Waiter {
        ToneReply<std::shared_ptr<ToneLibrary>> done;
        ToneLibrary::Progress onProgress;
    };
    void startOpening();

    Opener opener_;
    std::shared_ptr<ToneLibraryIrSource> catalogue_;
    std::shared_ptr<ToneLibrary> library_;
    std::vector<Waiter> waiters_;
    bool opening_ = false;
    int holds_ = 0;
    std::shared_ptr<const int> alive_;
};

}  // namespace tavrix
