#include "tone_library_fixture.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavrix::tone_test {
namespace {

// Once armed, holds the first worker that reaches the seam until the test lets it go.
struct TeardownAnswerGate {
    std::atomic<bool> armed{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;

    void holdFirst() {
        if (!armed.load()) return;
        std::unique_lock lock(mutex);
        if (reached) return;
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    bool waitReached() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return reached; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class ToneLibraryTeardownTest : public ToneLibraryFixture {
protected:
    void TearDown() override {
        // Whatever happened above, no worker stays held.
        gate->release();
        QThreadPool::globalInstance()->waitForDone(30000);
        ToneLibraryFixture::TearDown();
    }

    // A library whose answers pass the gate.
    std::shared_ptr<ToneLibrary> openGatedLibrary() {
        ToneLibraryCollaborators gated = collaborators();
        gated.beforeAnswer = [held = gate] { held->holdFirst(); };
        auto result = await<std::shared_ptr<ToneLibrary>>(
            [&](auto done) { ToneLibrary::open(root, gated, std::move(done)); });
        EXPECT_TRUE(result.ok()) << result.errorText();
        return result.ok() ? result.value() : nullptr;
    }

    std::shared_ptr<TeardownAnswerGate> gate = std::make_shared<TeardownAnswerGate>();
};

// A worker that has decided to answer is held until the library that asked is destroyed on the UI
// thread: the answer goes nowhere, and nothing of the gone library is touched.
TEST_F(ToneLibraryTeardownTest, AnAnswerOnItsWayWhileTheLibraryIsDestroyedIsDropped) {
    std::shared_ptr<ToneLibrary> library = openGatedLibrary();
    ASSERT_TRUE(library);
    gate->armed = true;

    bool answered = false;
    library->verifyIntegrity([&answered](ToneResult<ToneLibrary::IntegrityCounts>) { answered = true; });
    ASSERT_TRUE(gate->waitReached()) << "the worker never came to answer";
    library.reset();
    gate->release();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000)) << "the worker never finished";
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace tavrix::tone_test
