/*
 * Checks how the provider ties the engine's life to its watchers, and how the debug capture gets
 * to disk. The first watch creates a bridge, and losing the last watcher destroys it on a later
 * turn of the event loop, which gives another watcher the chance to take over. While the bridge
 * lives, a timer asks whether the capture is complete and then writes both files once. Tests must
 * spin the event loop before they look at anything the timer or the disposal does.
 */
#include "core/state/provider_container.h"
#include "engine/debug_capture_writer.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "shared/errors.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using testing::spinEventLoop;

// Overrides the provider with one that uses the recording engine and a 1 ms capture timer. The
// container is declared last and so is destroyed first, while the library and the recorder that
// its bridge uses still exist.
class BridgeProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        // The capture paths are fixed and shared between runs, so leftovers would make the checks
        // for absent files fail.
        QFile::remove(tavrixDebugDryPath());
        QFile::remove(tavrixDebugWetPath());
        container.overrideWith(tavrixEngineBridgeProvider, [this](ProviderRef& ref) {
            return createTavrixEngineBridgeValue(ref, library, /*debugCaptureIntervalMs=*/1);
        });
    }
    void TearDown() override { EXPECT_EQ(recorder.badFrees(), 0); }

    // Lets the capture timer tick a few times.
    void runTimer() {
        // Five waits of 3 ms against a 1 ms interval leave room for several ticks. Sleeping alone
        // would not do, because the timer fires only when the events are processed.
        for (int i = 0; i < 5; ++i) {
            QThread::msleep(3);
            spinEventLoop(1);
        }
    }

    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    ProviderContainer container;
};

TEST_F(BridgeProviderTest, LosingTheLastWatcherDisposesAndAWatchAgainGivesANewUnpreparedEngine) {
    auto watch = container.watch(tavrixEngineBridgeProvider);
    // Holding the bridge keeps the object alive after the provider disposes it, so its state can
    // still be asked. It also keeps its address from being reused, which makes the pointer
    // comparison further down meaningful.
    auto first = container.read(tavrixEngineBridgeProvider);
    first->prepare();
    const auto firstHandle = first->handle();
    watch.reset();
    // Disposal waits for the event loop, so without this turn the engine would still be running.
    spinEventLoop();
    EXPECT_TRUE(first->isDisposed());
    EXPECT_EQ(recorder.callsStartingWith("destroy").size(), 1u);

    auto again = container.watch(tavrixEngineBridgeProvider);
    auto second = container.read(tavrixEngineBridgeProvider);
    EXPECT_NE(second.get(), first.get());
    EXPECT_FALSE(second->isPrepared());
    EXPECT_EQ(recorder.callsStartingWith("create").size(), 2u);
    (void)firstHandle;
}

TEST_F(BridgeProviderTest, ReplacingOneWatcherByAnotherInTheSameTurnKeepsTheEngine) {
    // Held by pointer so that it can be dropped in the middle of the test, after the second
    // watcher has joined.
    auto livePage = std::make_unique<ProviderSubscription>(container.watch(tavrixEngineBridgeProvider));
    container.read(tavrixEngineBridgeProvider)->prepare();
    auto settingsPage = container.watch(tavrixEngineBridgeProvider);
    // One watcher remains when the loop next turns, so there is still one create and no destroy,
    // and the prepared state survives the change of page.
    livePage.reset();
    spinEventLoop();
    auto bridge = container.read(tavrixEngineBridgeProvider);
    EXPECT_FALSE(bridge->isDisposed());
    EXPECT_TRUE(bridge->isPrepared());
    EXPECT_EQ(recorder.callsStartingWith("create").size(), 1u);
    EXPECT_TRUE(recorder.callsStartingWith("destroy").empty());
}

TEST_F(BridgeProviderTest, CreationErrorReachesTheWatcherAndTheNextWatchRetries) {
    recorder.setCreateNull(true);
    // The failure is thrown to the caller of watch and must not be stored as the provider's value,
    // or the second watch would meet it again.
    EXPECT_THROW(container.watch(tavrixEngineBridgeProvider), StateError);
    recorder.setCreateNull(false);
    auto watch = container.watch(tavrixEngineBridgeProvider);
    EXPECT_FALSE(container.read(tavrixEngineBridgeProvider)->isDisposed());
}

TEST_F(BridgeProviderTest, CaptureFilesAreWrittenOnceAfterTheCaptureCompletes) {
    auto watch = container.watch(tavrixEngineBridgeProvider);
    runTimer();
    EXPECT_FALSE(QFile::exists(tavrixDebugDryPath()));
    // At least two questions show a repeating timer; the exact number depends on scheduling.
    EXPECT_GE(recorder.callsStartingWith("capture_complete").size(), 2u);

    recorder.setCaptureComplete(true);
    runTimer();
    // A second round of ticks after the write proves that the timer doesn't write again.
    runTimer();
    EXPECT_EQ(recorder.callsStartingWith("write_capture").size(), 1u);
    QFile dry(tavrixDebugDryPath());
    ASSERT_TRUE(dry.open(QIODevice::ReadOnly));
    EXPECT_EQ(dry.readAll(), QByteArray("dry"));
    EXPECT_EQ(QFileInfo(tavrixDebugWetPath()).size(), 3);
    // Masking with the group and other read bits must leave nothing, so only the owner can read
    // the captured audio.
    EXPECT_EQ(QFileInfo(tavrixDebugDryPath()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    // Only the two targets remain; the temporaries were renamed.
    EXPECT_EQ(QDir(QFileInfo(tavrixDebugDryPath()).absolutePath())
                  .entryList(QDir::Files | QDir::Hidden | QDir::System)
                  .filter(QStringLiteral("tavrix_debug"))
                  .size(),
              2);
}

TEST_F(BridgeProviderTest, DisposalDestroysTheEngineAndStopsTheTimerBeforeTheCapture) {
    auto watch = container.watch(tavrixEngineBridgeProvider);
    runTimer();
    watch.reset();
    spinEventLoop();
    const auto calls = recorder.calls();
    ASSERT_FALSE(calls.empty());
    // The destroy call has to be the last one. A tick after it would ask an engine that no longer
    // exists.
    EXPECT_EQ(calls.back().substr(0, 7), "destroy");
    recorder.setCaptureComplete(true);
    runTimer();
    EXPECT_EQ(recorder.calls().size(), calls.size());  // the timer asks nothing any more
    EXPECT_FALSE(QFile::exists(tavrixDebugDryPath()));
}

TEST_F(BridgeProviderTest, APlantedLinkAtTheCaptureNameIsReplacedNotFollowed) {
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.path() + QStringLiteral("/victim.txt");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    // The dry path now leads to another file. Opening it for writing would overwrite that file's
    // contents.
    ASSERT_TRUE(QFile::link(victim, tavrixDebugDryPath()));
    auto bridge = container.read(tavrixEngineBridgeProvider);
    // The event loop isn't run in this test, so the files come from the direct call below and not
    // from the timer.
    recorder.setCaptureComplete(true);
    ASSERT_TRUE(writeDebugCaptureSafely(*bridge, tavrixDebugDryPath(), tavrixDebugWetPath()));
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo(tavrixDebugDryPath()).isSymLink());

    // A failed engine write leaves neither temporaries nor new targets behind.
    QFile::remove(tavrixDebugWetPath());
    // The dry file from the first write is still there, so only the wet one was removed and can
    // show whether a failed write creates a target. The leading dot in the filter below matches
    // the temporaries and not the finished files.
    recorder.setWriteResult(false);
    EXPECT_FALSE(writeDebugCaptureSafely(*bridge, tavrixDebugDryPath(), tavrixDebugWetPath()));
    EXPECT_FALSE(QFile::exists(tavrixDebugWetPath()));
    EXPECT_EQ(QDir(QFileInfo(tavrixDebugDryPath()).absolutePath())
                  .entryList(QDir::Files | QDir::Hidden | QDir::System)
                  .filter(QStringLiteral(".tavrix_debug"))
                  .size(),
              0);
}

}  // namespace
}  // namespace tavrix
