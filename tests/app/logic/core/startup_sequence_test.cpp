#include "core/startup/startup_sequence.h"
#include "support/event_loop.h"
#include "support/fake_startup_timers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using FakeTimers = testing::FakeStartupTimers;

TEST(StartupSequence, StepsRunInOrderAndInstantStepsFinishAtOnce) {
    auto timers = std::make_shared<FakeTimers>();
    StartupSequence sequence(timers);
    std::vector<std::string> log;
    sequence.addStep("a", 5000, [&](StartupSequence::Done done) {
        log.push_back("a");
        done();
    });
    sequence.addStep("b", 20000, [&](StartupSequence::Done done) {
        log.push_back("b");
        done();
    });
    bool finished = false;
    sequence.run([&] { finished = true; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    // The limits that were armed fire later and change nothing.
    timers->advanceTo(30000);
    EXPECT_EQ(sequence.outcome(0), StartupSequence::Outcome::completed);
    EXPECT_EQ(sequence.outcome(1), StartupSequence::Outcome::completed);
}

TEST(StartupSequence, AnOverrunningStepLetsTheNextStartAndStillCompletes) {
    auto timers = std::make_shared<FakeTimers>();
    StartupSequence sequence(timers);
    StartupSequence::Done restoreDone;
    StartupSequence::Done mergeDone;
    std::map<std::string, int> startedAt;
    int finishedAt = -1;
    bool restoreApplied = false;
    sequence.addStep("restore", 5000, [&](StartupSequence::Done done) {
        startedAt["restore"] = timers->now;
        restoreDone = [&, done] {
            restoreApplied = true;
            done();
        };
    });
    sequence.addStep("merge", 20000, [&](StartupSequence::Done done) {
        startedAt["merge"] = timers->now;
        mergeDone = done;
    });
    sequence.run([&] { finishedAt = timers->now; });

    timers->advanceTo(4999);
    EXPECT_EQ(startedAt.count("merge"), 0u);  // never before the limit
    timers->advanceTo(5000);
    EXPECT_EQ(startedAt["merge"], 5000);
    EXPECT_EQ(sequence.outcome(0), StartupSequence::Outcome::timedOut);

    timers->advanceTo(6000);
    restoreDone();  // the late restore still ends, and its work is kept
    EXPECT_TRUE(restoreApplied);
    EXPECT_EQ(sequence.outcome(0), StartupSequence::Outcome::completedLate);
    EXPECT_EQ(finishedAt, -1);  // the merge is still within its limit

    timers->advanceTo(25000);
    EXPECT_EQ(finishedAt, 25000);  // the first page no later than 25 s
    EXPECT_EQ(sequence.outcome(1), StartupSequence::Outcome::timedOut);
    mergeDone();
    EXPECT_EQ(sequence.outcome(1), StartupSequence::Outcome::completedLate);
    EXPECT_TRUE(sequence.isFinished());
}

TEST(StartupSequence, CompletionOnALaterTurnOfTheEventLoop) {
    StartupSequence sequence;  // real timers
    QObject context;
    int finished = 0;
    sequence.addStep("queued", 60000, [&](StartupSequence::Done done) {
        QMetaObject::invokeMethod(&context, [done] { done(); }, Qt::QueuedConnection);
    });
    sequence.run([&] { ++finished; });
    EXPECT_EQ(finished, 0);
    testing::spinEventLoop();
    EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace tavrix
