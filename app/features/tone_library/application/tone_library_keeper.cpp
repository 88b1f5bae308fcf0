/*
 * Gathers the callers that ask for the library while it is not open, runs one opening for them and
 * hands them its single result. Requests queue in the waiter list; startOpening leaves them there
 * while an opening runs or a hold is set, and the last release starts it.
 */
#include "features/tone_library/application/tone_library_keeper.h"

#include <utility>

namespace tavrix {

ToneLibraryKeeper::ToneLibraryKeeper(Opener opener, std::shared_ptr<ToneLibraryIrSource> catalogue)
    : opener_(std::move(opener)), catalogue_(std::move(catalogue)), alive_(std::make_shared<const int>(0)) {}

ToneLibraryKeeper::~ToneLibraryKeeper() { alive_.reset(); }

std::shared_ptr<ToneLibrary> ToneLibraryKeeper::current() const {
    // A library that was closed elsewhere counts as none, so the next open() reads the folder
    // again.
    return library_ && !library_->isClosed() ? library_ : nullptr;
}

void ToneLibraryKeeper::open(ToneReply<std::shared_ptr<ToneLibrary>> done, ToneLibrary::Progress onProgress) {
    if (auto library = current()) {
        if (done) done(ToneResult<std::shared_ptr<ToneLibrary>>::success(std::move(library)));
        return;
    }
    waiters_.push_back({std::move(done), std::move(onProgress)});
    startOpening();
}

void ToneLibraryKeeper::holdOpening() { ++holds_; }

void ToneLibraryKeeper::releaseOpening() {
    if (holds_ > 0) --holds_;
    if (!waiters_.empty()) startOpening();
}

void ToneLibraryKeeper::startOpening() {
    if (opening_ || holds_ > 0 || waiters_.empty()) return;
    opening_ = true;
    library_.reset();
    // The opener's callbacks hold a bare `this`; the token expires with the keeper, and an answer
    // after that is dropped.
    const std::weak_ptr<const int> alive = alive_;
    opener_(
        [this, alive](ToneResult<std::shared_ptr<ToneLibrary>> result) {
            if (!alive.lock()) return;
            opening_ = false;
            if (result.ok()) {
                library_ = result.value();
                if (catalogue_) library_->keepCatalogueCurrent(catalogue_);
            }
            // A waiter may ask again from its answer (a retry after a failure): it joins a new list.
            std::vector<Waiter> waiting = std::exchange(waiters_, {});
            // State is settled before the answers, so a waiter that calls open() here is served at
            // once.
            for (Waiter& waiter : waiting) {
                if (waiter.done) waiter.done(result);
            }
        },
        [this, alive](int doneCount, int total) {
            if (!alive.lock()) return;
            // Iterates a copy, since a progress callback may call open() and grow the list.
            const std::vector<Waiter> waiting = waiters_;
            for (const Waiter& waiter : waiting) {
                if (waiter.onProgress) waiter.onProgress(doneCount, total);
            }
        });
}

}  // namespace tavrix
