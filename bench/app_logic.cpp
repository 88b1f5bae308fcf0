// The app's input path: MIDI control changes from a producer thread through the virtual port's
// callback, the queue to the UI thread and the expression router; and the game-controller poll.
#include "core/platform/virtual_game_controller.h"
#include "core/platform/virtual_midi_in.h"
#include "features/pedals/application/tavrix_expression_router.h"
#include "features/pedals/application/tavrix_game_pedal_input.h"
#include "features/pedals/application/tavrix_midi_input.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <optional>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

// The event loop, timers and queued signals need an application object, so each benchmark calls
// this first. The first call creates the one instance and later calls return it. argc and argv are
// static because QCoreApplication keeps referring to them for its whole life.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "app_logic";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Timers the benchmark fires by hand.
class ManualTimers final : public TavrixTimers {
public:
    // Interval and owner are ignored and nothing fires by itself. Callbacks are kept in the order
    // they were registered, which is how the pad benchmark picks its poll.
    void every(int, QObject*, std::function<void()> fire) override { fires.push_back(std::move(fire)); }
    std::vector<std::function<void()>> fires;
};

// Stands at the end of the router and counts volume calls; the other outputs are dropped.
struct CountingSink final : TavrixExpSink {
    bool wahOn() const override { return false; }
    bool hasMorph() const override { return false; }
    void wahPosition(double) override {}
    void volume(double) override { ++volumes; }
    void morph(double) override {}
    void param(TavrixExpTarget, double) override {}
    void setWahOn(bool) override {}
    long volumes = 0;
};

// Sends 5000 steps at 1000 a second and measures each from just before its send to its arrival in
// the message handler, along with losses and order.
void MidiControlChangesToTheRouter(benchmark::State& state) {
    app();
    constexpr int kRate = 1000;
    constexpr int kSeconds = 5;
    constexpr int kCount = kRate * kSeconds;
    for (auto _ : state) {
        auto api = std::make_unique<platform::VirtualMidiIn>();
        // Taken before the move, since the input then owns the port. The pointer is used only
        // while input is alive, within this iteration.
        auto* ports = api.get();
        const int port = ports->plug(u"Pedal");
        TavrixMidiInput input(std::move(api), std::make_shared<ManualTimers>(), [](const QString&) {});
        CountingSink sink;
        TavrixExpressionRouter router(sink);
        router.setPreset({{TavrixExpAssign{TavrixExpTarget::volume, 0, 100}, TavrixExpAssign{}}}, false);
        // Sized in full before the thread starts, so it never reallocates. The producer fills a
        // slot before sending the note that names it, and the handler reads only that slot.
        std::vector<Clock::time_point> sent(kCount);
        long received = 0, outOfOrder = 0;
        double latencySum = 0, latencyMax = 0;
        int expected = 0;
        QObject::connect(&input, &TavrixMidiInput::message, [&](const TavrixMidiMessage& m) {
            const auto now = Clock::now();
            // Each step sends CC 11 (through the router) and a note whose two data bytes number it.
            if ((m.status & 0xF0) == 0x90) {
                // Rebuilds the step number from two 7-bit halves: step 300 is sent as 44 and 2,
                // and 44 | 2 << 7 is 300. The 14 bits reach 16383, enough for 5000 steps.
                const int seq = m.data1 | m.data2 << 7;
                if (seq != expected) ++outOfOrder;
                // Following on from what arrived makes one gap count once: 5, 7, 8 adds 1, not one
                // for each later note.
                expected = seq + 1;
                const double us = std::chrono::duration<double, std::micro>(now - sent[size_t(seq)]).count();
                latencySum += us;
                latencyMax = std::max(latencyMax, us);
                ++received;
            } else {
                router.feedMidi(m.status, m.data1, m.data2);
            }
        });
        input.start();
        std::atomic<bool> done{false};
        std::optional<Clock::time_point> giveUp;
        std::thread producer([&] {
            auto next = Clock::now();
            for (int i = 0; i < kCount; ++i) {
                // Wakes at fixed points in time rather than after a fixed pause, so a late wake-up
                // does not shift the later steps and the mean rate holds.
                std::this_thread::sleep_until(next);
                sent[size_t(i)] = Clock::now();
                ports->sendShort(port, 0xB0, 11, i % 128);
                ports->sendShort(port, 0x90, i & 0x7F, (i >> 7) & 0x7F);
                next += std::chrono::microseconds(1000000 / kRate);
            }
            done = true;
        });
        // The UI thread waits in its event loop as the app's does, until everything arrived or a
        // second after the producer ended (a loss).
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (received >= kCount) loop.quit();
            // Set once, at the first check that sees the producer ended; setting it again would
            // push the limit ahead forever when messages are lost.
            if (done && !giveUp) giveUp = Clock::now() + std::chrono::seconds(1);
            if (giveUp && Clock::now() > *giveUp) loop.quit();
        });
        check.start(50);
        loop.exec();
        // The thread holds references to locals of this iteration, so it must end before they do.
        producer.join();
        QCoreApplication::processEvents();
        state.counters["received"] = double(received);
        state.counters["lost"] = double(kCount - received);
        state.counters["out_of_order"] = double(outOfOrder);
        state.counters["routed_volume"] = double(sink.volumes);
        state.counters["mean_latency_us"] = received > 0 ? latencySum / double(received) : 0;
        state.counters["max_latency_us"] = latencyMax;
    }
}
// A single pass already takes about five seconds. Real time is used because the thread mostly
// waits, which processor time would not show.
BENCHMARK(MidiControlChangesToTheRouter)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PadPollWithFourControllers(benchmark::State& state) {
    app();
    auto api = std::make_unique<platform::VirtualGameController>();
    auto* pads = api.get();
    // Plugged in before start, so the controllers are present when the input begins.
    for (unsigned id = 0; id < 4; ++id) pads->plug(id, u"Pedal");
    auto timers = std::make_shared<ManualTimers>();
    TavrixGamePedalInput input(std::move(api), timers, [](const QString&) {});
    long readings = 0;
    QObject::connect(&input, &TavrixGamePedalInput::reading, [&](const TavrixGamePadReading&) { ++readings; });
    input.start();
    // The index depends on the order in which the input registers its timers; at() throws if there
    // is no second one. The reference holds as long as no further timer is added, which could move
    // the vector's contents.
    auto& poll = timers->fires.at(1);  // the 10 ms poll (the 2 s rescan is the first)
    std::uint32_t v = 0;
    for (auto _ : state) {
        // A new value each round, so no poll sees the same position twice in a row.
        ++v;
        for (unsigned id = 0; id < 4; ++id) pads->move(id, 0, v);  // every controller moved
        poll();
    }
    // Four readings, one per controller, are left out of the average: 4004 readings over 1000
    // polls give 4.
    state.counters["readings_per_poll"] = double(readings - 4) / double(state.iterations());
}
BENCHMARK(PadPollWithFourControllers)->Unit(benchmark::kMicrosecond);

}  // namespace
