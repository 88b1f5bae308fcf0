/*
 * Sends MIDI through virtual ports, partly from other threads, and checks what reaches the message
 * signal, which ports are opened and closed, and what is logged. Sending merely queues a message;
 * it arrives when the event loop of the test thread spins, so tests send, spin and then look. A
 * rescan every 2000 ms compares port names and touches the ports that changed. The last test
 * checks that input objects belong to the provider container they were read from.
 */
#include "core/platform/virtual_midi_in.h"
#include "core/state/provider_container.h"
#include "features/pedals/application/tavrix_midi_input.h"
#include "features/pedals/application/tavrix_pedal_input_providers.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavrix {
namespace {

using platform::kMimData;
using Calls = std::vector<std::string>;

class MidiInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto api = std::make_unique<platform::VirtualMidiIn>();
        // Plain pointer to the ports the input now owns, valid while the input lives.
        ports = api.get();
        input = std::make_unique<TavrixMidiInput>(std::move(api), timers, [this](const QString& l) { lines.push_back(l); });
        QObject::connect(input.get(), &TavrixMidiInput::message, [this](const TavrixMidiMessage& m) {
            EXPECT_EQ(input->lastMessage(), m);  // set before the stream
            received.push_back(m);
        });
    }
    // One full interval of the rescan timer.
    void rescan() { timers->advance(2000); }

    std::shared_ptr<testing::FakeTimers> timers = std::make_shared<testing::FakeTimers>();
    platform::VirtualMidiIn* ports = nullptr;
    std::unique_ptr<TavrixMidiInput> input;
    QStringList lines;
    std::vector<TavrixMidiMessage> received;
};

// The first parameter packs status, data 1 and data 2 from the low byte up: 0x640BB2 is status
// 0xB2, controller 11, value 100. A low byte under 0x80 is no status, and from 0xF0 on it belongs
// to no channel; both are dropped. Data bytes keep 7 bits, so 0xFF arrives as 0x7F.
TEST_F(MidiInputTest, FilterKeepsOnlyChannelMessages) {
    const int pedal = ports->plug(u"Pedal");
    input->start();
    struct Case {
        std::uint32_t msg;
        std::uintptr_t param1;
        std::optional<TavrixMidiMessage> expected;
    } cases[] = {
        {kMimData, 0x64'0B'B2, TavrixMidiMessage{0xB2, 11, 100}},  // CC 11 = 100 on channel 3
        {kMimData, 0xF8, std::nullopt},                             // clock
        {kMimData, 0xFE, std::nullopt},                             // active sensing
        {kMimData, 0x7F'3C, std::nullopt},                          // stray data byte
        {0x3C1, 0x64'0B'B2, std::nullopt},                          // open notification
        {platform::kMimLongData, 0xF0, std::nullopt},               // system exclusive
        {kMimData, 0x00'3C'90, TavrixMidiMessage{0x90, 60, 0}},     // note on, velocity 0
        {kMimData, 0xFF'FF'EF, TavrixMidiMessage{0xEF, 0x7F, 0x7F}},  // data masked to 7 bits
        {kMimData, 0x80, TavrixMidiMessage{0x80, 0, 0}},
        {kMimData, 0xF0, std::nullopt},
    };
    for (const auto& c : cases) {
        received.clear();
        ASSERT_TRUE(ports->send(pedal, c.msg, c.param1));
        testing::spinEventLoop();
        if (c.expected) {
            EXPECT_EQ(received, std::vector<TavrixMidiMessage>{*c.expected}) << std::hex << c.param1;
        } else {
            EXPECT_TRUE(received.empty()) << std::hex << c.param1;
        }
    }
    // The rejected 0xF0 came later but has not replaced the last accepted message.
    EXPECT_EQ(input->lastMessage(), (TavrixMidiMessage{0x80, 0, 0}));
}

TEST_F(MidiInputTest, RescanTouchesOnlyWhatChanged) {
    const int a = ports->plug(u"A");
    const int b = ports->plug(u"B");
    input->start();
    EXPECT_EQ(ports->takeCalls(), (Calls{"open A", "start A", "open B", "start B"}));
    EXPECT_EQ(input->devices(), (QStringList{"A", "B"}));
    EXPECT_EQ(lines, QStringList{"TAVRIX MIDI: entradas abertas: [A, B]"});

    rescan();  // names unchanged: no port call, no line
    EXPECT_TRUE(ports->takeCalls().empty());
    EXPECT_EQ(lines.size(), 1);

    ports->unplug(a);
    rescan();
    // A port is stopped before it is closed, and B gets no call at all.
    EXPECT_EQ(ports->takeCalls(), (Calls{"stop A", "close A"}));
    EXPECT_EQ(input->devices(), QStringList{"B"});
    EXPECT_EQ(lines.last(), "TAVRIX MIDI: entradas abertas: [B]");

    // A new port is opened alone; B stays open and keeps delivering.
    ports->plug(u"C");
    rescan();
    EXPECT_EQ(ports->takeCalls(), (Calls{"open C", "start C"}));
    EXPECT_EQ(input->devices(), (QStringList{"B", "C"}));
    // B's key still reaches it although the port listed before it is gone.
    EXPECT_TRUE(ports->sendShort(b, 0xB0, 1, 2));
    testing::spinEventLoop();
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(MidiInputTest, BusyPortIsRetriedAloneWhileTheOtherDelivers) {
    const int busy = ports->plug(u"Busy", platform::kMidiAllocated);
    const int free = ports->plug(u"Free");
    input->start();
    ports->takeCalls();
    EXPECT_EQ(lines, (QStringList{"TAVRIX MIDI: não abriu \"Busy\" (erro 4 — em uso por outro programa?)",
                                  "TAVRIX MIDI: entradas abertas: [Free]"}));
    for (int i = 0; i < 3; ++i) {
        rescan();
        // The failed open is all that happens in a round; Free is neither closed nor reopened.
        EXPECT_EQ(ports->takeCalls(), Calls{"open! Busy 4"});
        EXPECT_TRUE(ports->sendShort(free, 0xB0, 7, i));
    }
    // Two lines from the start and one more per failed retry. The list of open ports is not logged
    // again, since it hasn't changed.
    EXPECT_EQ(lines.size(), 5);
    ports->setOpenError(busy, 0);
    rescan();
    EXPECT_EQ(ports->takeCalls(), (Calls{"open Busy", "start Busy"}));
    // Busy opened last but is listed first: the order is that of the ports, not of opening.
    EXPECT_EQ(input->devices(), (QStringList{"Busy", "Free"}));
    testing::spinEventLoop();
    ASSERT_EQ(received.size(), 3u);
    // These were queued before Busy was opened, so opening another port must neither lose nor
    // reorder them.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(received[size_t(i)].data2, i);
}

TEST_F(MidiInputTest, SameNameTwiceAndUnreadableNames) {
    ports->plug(u"Twin");
    ports->plug(u"Twin");
    ports->plug(u"X", 0, true);
    input->start();
    EXPECT_EQ(ports->openCount(), 3);
    // The fallback name uses the port's index counted from 0, so the third port is "MIDI 2".
    EXPECT_EQ(input->devices(), (QStringList{"Twin", "Twin", "MIDI 2"}));
    ports->takeCalls();
    rescan();
    // Equal names must be compared with their number of occurrences, or the second Twin would look
    // new at each rescan.
    EXPECT_TRUE(ports->takeCalls().empty());
}

TEST_F(MidiInputTest, LosingOneOfTwoSameNamedPortsReopensThatName) {
    const int first = ports->plug(u"Twin");
    ports->plug(u"Twin");
    const int other = ports->plug(u"Other");
    input->start();
    ports->takeCalls();
    ports->unplug(first);  // which of the two went cannot be told: both close, the one left reopens
    rescan();
    // Both closes come before the reopening, so the remaining port is free when it is opened
    // again.
    EXPECT_EQ(ports->takeCalls(), (Calls{"stop Twin", "close Twin", "stop Twin", "close Twin", "open Twin", "start Twin"}));
    EXPECT_EQ(input->devices(), (QStringList{"Twin", "Other"}));
    // Other has moved down by one place but was left open and still takes messages.
    EXPECT_TRUE(ports->sendShort(other, 0xB0, 1, 1));
}

TEST_F(MidiInputTest, PortsComingAndGoingWhileAnotherThreadPlays) {
    const int stable = ports->plug(u"Stable");
    input->start();
    // The player stays at most a window of messages ahead of what the UI thread has taken in.
    // Unbounded, it outruns the drain (each batch takes longer to deliver than to queue, so the
    // backlog grows round after round) and keeps the ports' lock so busy that the UI thread's
    // opens and closes wait on it.
    constexpr int kWindow = 256;
    std::mutex creditMutex;
    std::condition_variable creditChanged;
    int delivered = 0;  // guarded by creditMutex
    bool stop = false;  // guarded by creditMutex
    QObject context;  // ends the connection with this test's locals
    // Runs on the test thread while the event loop spins and gives the player credit for another
    // message. Flaky messages are left out, since the window counts the stable port alone.
    QObject::connect(input.get(), &TavrixMidiInput::message, &context, [&](const TavrixMidiMessage& m) {
        if (m.status != 0xB0) return;
        {
            std::lock_guard lock(creditMutex);
            ++delivered;
        }
        creditChanged.notify_one();
    });
    std::atomic<int> sent{0};
    // No port until the first round plugs one.
    std::atomic<int> flakyKey{-1};
    std::thread player([&] {
        int i = 0;
        for (;;) {
            {
                std::unique_lock lock(creditMutex);
                // With 256 messages outstanding the player sleeps until one is delivered. The stop
                // flag must be part of the condition: after the last spin nothing is delivered any
                // more, and a full window would leave join() waiting for ever.
                creditChanged.wait(lock, [&] { return stop || i - delivered < kWindow; });
                if (stop) break;
            }
            // The number advances just on an accepted send, so the receiver can expect a sequence
            // without gaps. It is split into two 7-bit values: 300 is sent as 44 and 2.
            if (ports->sendShort(stable, 0xB0, i % 128, (i / 128) % 128)) ++i;
            ports->sendShort(flakyKey, 0xB1, 0, 0);  // the flaky port, when it is open
        }
        // Written once at the end and read after join(), so the count is final.
        sent = i;
    });
    // The rounds start once the player plays, so ports change under a running stream.
    for (;;) {
        {
            // The lock is released before spinning, because the slot that runs during the spin
            // takes the same mutex.
            std::lock_guard lock(creditMutex);
            if (delivered > 0) break;
        }
        testing::spinEventLoop(1);
    }
    for (int round = 0; round < 50; ++round) {
        const int flaky = ports->plug(u"Flaky");
        // The key is left in place after the unplug, so the player also keeps sending into a port
        // that is closing or already closed.
        flakyKey = flaky;
        rescan();
        testing::spinEventLoop(1);
        ports->unplug(flaky);
        rescan();
    }
    {
        std::lock_guard lock(creditMutex);
        // Set under the mutex, so the player cannot check the flag, miss the change and then go to
        // sleep.
        stop = true;
    }
    creditChanged.notify_one();
    player.join();
    // Brings in the messages still queued when the player ended; without it the count below would
    // fall short.
    testing::spinEventLoop();
    int next = 0, flakyMessages = 0;
    for (const auto& m : received) {
        if (m.status != 0xB0) {
            ++flakyMessages;
            continue;
        }
        // Two 7-bit values number up to 16383, so the expected number wraps at 16384. A lost,
        // doubled or swapped message shows up here.
        EXPECT_EQ(m.data1 + 128 * m.data2, next % (128 * 128));
        ++next;
    }
    EXPECT_EQ(next, sent.load());
    EXPECT_GT(next, 0);
    // How many flaky messages get through depends on thread timing, so the number is recorded
    // rather than checked.
    RecordProperty("flaky_messages", flakyMessages);
    EXPECT_EQ(input->devices(), QStringList{"Stable"});
}

TEST_F(MidiInputTest, NoPortLogsNothing) {
    input->start();
    rescan();
    EXPECT_TRUE(input->devices().isEmpty());
    EXPECT_TRUE(lines.isEmpty());
    // Having no port is not a failure: the input runs on, and a later rescan can still find one.
    EXPECT_TRUE(input->isStarted());
}

TEST_F(MidiInputTest, UnavailableBackEndLogsOnceAndALaterStartTriesAgain) {
    ports->setUnavailable("sem dispositivo");
    ports->plug(u"Pedal");
    input->start();
    EXPECT_FALSE(input->isStarted());
    EXPECT_EQ(lines, QStringList{"TAVRIX MIDI: virtual indisponível: sem dispositivo"});
    // No timer remains after the failure, so a new attempt needs another call to start().
    EXPECT_EQ(timers->count(), 0);
    ports->setUnavailable(std::nullopt);
    input->start();
    EXPECT_TRUE(input->isStarted());
    EXPECT_EQ(input->devices(), QStringList{"Pedal"});
    input->start();  // no effect once started
    // The repeated start has not added a second timer.
    EXPECT_EQ(timers->count(), 1);
}

TEST_F(MidiInputTest, MessagesFromManyThreadsArriveInOrderPerThread) {
    const int a = ports->plug(u"A");
    const int b = ports->plug(u"B");
    input->start();
    constexpr int kCount = 500;
    std::thread ta([&] {
        for (int i = 0; i < kCount; ++i) ports->sendShort(a, 0xB0, i % 128, i / 128);
    });
    std::thread tb([&] {
        for (int i = 0; i < kCount; ++i) ports->sendShort(b, 0xB1, i % 128, i / 128);
    });
    ta.join();
    tb.join();
    // Both threads have ended, so one spin delivers all 1000 queued messages.
    testing::spinEventLoop();
    ASSERT_EQ(received.size(), size_t(2 * kCount));
    int next[2] = {0, 0};
    for (const auto& m : received) {
        // The low status bits tell the ports apart. The two streams may mix in any way, but within
        // a port the numbers must rise one by one.
        const int port = m.status & 0x0F;
        EXPECT_EQ(m.data1 + 128 * m.data2, next[port]++);
    }
}

TEST_F(MidiInputTest, ClosedPortsNeverCallBack) {
    const int a = ports->plug(u"A");
    input->start();
    ports->unplug(a);
    rescan();
    // The rescan has closed the port, so sending reports false instead of calling into the input.
    EXPECT_FALSE(ports->sendShort(a, 0xB0, 1, 1));
}

// Two containers in one process never share an input, and a container's inputs go with it.
TEST(PedalInputProviders, EachContainerHasInputsOfItsOwnThatGoWithIt) {
    // Held by pointer so it can be destroyed in the middle of the test while the second container
    // lives on.
    auto first = std::make_unique<ProviderContainer>();
    ProviderContainer second;
    // A QPointer does not keep its object alive and turns null when it is deleted, so the checks
    // after the reset show that the container was the last owner.
    const QPointer<TavrixMidiInput> midi = first->read(tavrixMidiInputProvider).get();
    const QPointer<TavrixGamePedalInput> pads = first->read(tavrixGamePedalInputProvider).get();
    EXPECT_EQ(first->read(tavrixMidiInputProvider).get(), midi.data());
    EXPECT_NE(second.read(tavrixMidiInputProvider).get(), midi.data());
    EXPECT_NE(second.read(tavrixGamePedalInputProvider).get(), pads.data());
    first.reset();
    EXPECT_TRUE(midi.isNull());
    EXPECT_TRUE(pads.isNull());
}

}  // namespace
}  // namespace tavrix
