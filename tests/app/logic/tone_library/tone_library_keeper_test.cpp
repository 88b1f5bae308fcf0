// The app's kept tone library: one opening for every caller, none while start-up holds it back
// (the merge of an older installation writes the folder first), and a failed one tried again.
#include "features/tone_library/application/tone_library_keeper.h"
#include "features/tone_library/domain/tone_library_errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tavrix {
namespace {

// Every opening the keeper starts, answered when the test says.
struct KeeperTestOpenings {
    std::vector<ToneReply<std::shared_ptr<ToneLibrary>>> pending;
    std::vector<ToneLibrary::Progress> progress;
};

ToneLibraryKeeper::Opener keeperTestOpener(const std::shared_ptr<KeeperTestOpenings>& openings) {
    return [openings](ToneReply<std::shared_ptr<ToneLibrary>> done, ToneLibrary::Progress progress) {
        openings->pending.push_back(std::move(done));
        openings->progress.push_back(std::move(progress));
    };
}

TEST(ToneLibraryKeeper, AHeldOpeningStartsOnceOnReleaseAndAnswersEveryCallerWithItsProgress) {
    auto openings = std::make_shared<KeeperTestOpenings>();
    ToneLibraryKeeper keeper(keeperTestOpener(openings));
    keeper.holdOpening();
    std::vector<std::string> heard;
    for (const char* who : {"page", "pack"}) {
        keeper.open([&heard, who](ToneResult<std::shared_ptr<ToneLibrary>> r) { heard.push_back(std::string(who) + (r.ok() ? " ok" : " failed")); },
                    [&heard, who](int done, int total) { heard.push_back(std::string(who) + " " + std::to_string(done) + "/" + std::to_string(total)); });
    }
    EXPECT_TRUE(openings->pending.empty());  // nothing reads the folder before the merge wrote it
    keeper.releaseOpening();
    ASSERT_EQ(openings->pending.size(), 1u);
    EXPECT_TRUE(keeper.opening());
    openings->progress[0](1, 2);
    openings->pending[0](ToneResult<std::shared_ptr<ToneLibrary>>::failure(std::make_exception_ptr(ToneLibraryBusyException())));
    EXPECT_EQ(heard, (std::vector<std::string>{"page 1/2", "pack 1/2", "page failed", "pack failed"}));
    EXPECT_FALSE(keeper.opening());
    EXPECT_EQ(keeper.current(), nullptr);

    // A failure is not kept: the next caller opens again.
    keeper.open({});
    EXPECT_EQ(openings->pending.size(), 2u);
}

}  // namespace
}  // namespace tavrix
