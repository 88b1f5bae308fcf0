/*
 * Checks the ALSA MIDI input from single events up to the app's start-up. Sequencer events are
 * first packed by hand into the message form the inputs share, then one event travels from a
 * second sequencer client through listing, opening and starting a port to the callback. The last
 * tests start the MIDI and game pedal inputs where their back end is not available and expect them
 * to stay off with one log line. Tests that depend on the machine skip themselves: one needs a
 * working sequencer, another needs its device to be absent.
 */
#include "core/platform/alsa_midi_in.h"
#include "features/pedals/application/tavrix_midi_input.h"
#include "features/pedals/application/tavrix_game_pedal_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

namespace tavrix::platform {
namespace {

// Zeroes the whole event, so a field a test leaves alone is 0. The highest and centre pitch bends
// rely on this for channel 0, which gives their status byte 0xE0.
snd_seq_event_t event(snd_seq_event_type_t type) {
    snd_seq_event_t ev{};
    ev.type = type;
    return ev;
}

// The packed value holds the status byte lowest, then the first and second data bytes. The
// controller on channel 2 gives 0xB2, its number 11 gives 0x0B and its value 100 gives 0x64,
// together 0x640BB2.
TEST(AlsaMidiIn, SequencerEventsPackAsTheWindowsCallbackDoes) {
    auto cc = event(SND_SEQ_EVENT_CONTROLLER);
    cc.data.control.channel = 2;
    cc.data.control.param = 11;
    cc.data.control.value = 100;
    auto program = event(SND_SEQ_EVENT_PGMCHANGE);
    program.data.control.channel = 15;
    program.data.control.value = 5;
    auto noteOn = event(SND_SEQ_EVENT_NOTEON);
    noteOn.data.note.channel = 0;
    noteOn.data.note.note = 60;
    // Velocity 0 must stay a note-on with status 0x90; packing does not turn it into a note-off.
    noteOn.data.note.velocity = 0;
    auto noteOff = event(SND_SEQ_EVENT_NOTEOFF);
    noteOff.data.note.channel = 9;
    noteOff.data.note.note = 36;
    noteOff.data.note.velocity = 64;
    auto bendLow = event(SND_SEQ_EVENT_PITCHBEND);
    bendLow.data.control.channel = 1;
    // ALSA counts pitch bend from -8192 to 8191, while MIDI sends 0 to 16383 as two 7-bit halves,
    // low half first. So -8192 becomes 00 00, 0 becomes 8192 or 00 40, and 8191 becomes 7F 7F.
    bendLow.data.control.value = -8192;
    auto bendHigh = event(SND_SEQ_EVENT_PITCHBEND);
    bendHigh.data.control.value = 8191;
    auto bendMiddle = event(SND_SEQ_EVENT_PITCHBEND);
    bendMiddle.data.control.value = 0;
    struct Case {
        const char* what;
        snd_seq_event_t ev;
        std::optional<PackedMidi> expected;
    } cases[] = {
        {"controller", cc, PackedMidi{kMimData, 0x64'0B'B2}},
        {"program change, data2 0", program, PackedMidi{kMimData, 0x00'05'CF}},
        {"note on velocity 0", noteOn, PackedMidi{kMimData, 0x00'3C'90}},
        {"note off", noteOff, PackedMidi{kMimData, 0x40'24'89}},
        {"pitch bend lowest", bendLow, PackedMidi{kMimData, 0x00'00'E1}},
        {"pitch bend highest", bendHigh, PackedMidi{kMimData, 0x7F'7F'E0}},
        {"pitch bend centre", bendMiddle, PackedMidi{kMimData, 0x40'00'E0}},
        {"clock", event(SND_SEQ_EVENT_CLOCK), PackedMidi{kMimData, 0xF8}},
        {"active sensing", event(SND_SEQ_EVENT_SENSING), PackedMidi{kMimData, 0xFE}},
        {"system exclusive", event(SND_SEQ_EVENT_SYSEX), PackedMidi{kMimLongData, 0}},
        {"port subscribed", event(SND_SEQ_EVENT_PORT_SUBSCRIBED), std::nullopt},
    };
    // System exclusive yields only the long-data message with no content, and a port subscription,
    // which is no MIDI message, yields nothing.
    for (const auto& c : cases) EXPECT_EQ(packSequencerEvent(c.ev), c.expected) << c.what;
}

// Through the real sequencer: a second client plays into a port that the back end lists and opens.
TEST(AlsaMidiIn, ControlChangesOfAnotherClientArrive) {
    AlsaMidiIn alsa;
    std::string error;
    if (!alsa.load(error)) GTEST_SKIP() << "no ALSA sequencer here: " << error;

    snd_seq_t* other = nullptr;
    ASSERT_GE(snd_seq_open(&other, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    snd_seq_set_client_name(other, "Tavrix test pedal");
    // The read and subscribe-read capabilities let another client connect to this port and receive
    // what it sends.
    const int otherPort = snd_seq_create_simple_port(other, "Tavrix test pedal out",
                                                     SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                     SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(otherPort, 0);

    std::optional<unsigned> id;
    const unsigned count = alsa.numDevs();
    for (unsigned i = 0; i < count; ++i) {
        PortName name{};
        ASSERT_EQ(alsa.devCaps(i, name), 0u);
        if (tavrixPortName(name) == "Tavrix test pedal out") id = i;
    }
    ASSERT_TRUE(id.has_value());

    // The callback may run on another thread, so the list it fills is guarded by the mutex, and
    // the test waits on the condition variable instead of polling.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::uintptr_t> got;
    MidiInHandle handle = 0;
    ASSERT_EQ(alsa.open(handle, *id, [&](MidiInHandle, std::uint32_t msg, std::uintptr_t param1) {
        std::lock_guard lock(mutex);
        if (msg == kMimData) got.push_back(param1);
        cv.notify_all();
    }), 0u);
    alsa.start(handle);

    snd_seq_event_t ev;
    // The event has no initial value, so it must be cleared before the fields are set. It is then
    // addressed to the port's subscribers and marked direct, so it bypasses the queues and is
    // delivered at once.
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, otherPort);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_controller(&ev, 2, 11, 100);
    ASSERT_GE(snd_seq_event_output_direct(other, &ev), 0);
    {
        // The inner scope releases the lock before stop and close: a callback still arriving needs
        // the mutex, and holding it there could block both sides.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !got.empty(); }));
        EXPECT_EQ(got.front(), 0x64'0B'B2u);
    }
    // The callback refers to the mutex, the condition variable and the list by reference, so the
    // input is closed while they still exist.
    alsa.stop(handle);
    alsa.close(handle);
    snd_seq_close(other);
}

}  // namespace
}  // namespace tavrix::platform

namespace tavrix {
namespace {

// The system's back ends on a machine without a sequencer device: one line each, inputs off.
TEST(SystemInputs, WithoutASequencerMidiIsOffWithOneLine) {
    if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer device";
    QStringList lines;
    TavrixMidiInput midi(platform::createSystemMidiIn(), std::make_shared<EventLoopTimers>(),
                         [&lines](const QString& l) { lines.push_back(l); });
    midi.start();
    EXPECT_FALSE(midi.isStarted());
    ASSERT_EQ(lines.size(), 1);
    // Only the beginning is compared, because the reason after the colon depends on the system.
    EXPECT_TRUE(lines[0].startsWith("TAVRIX MIDI: ALSA indisponível: ")) << lines[0].toStdString();
}

TEST(SystemInputs, NoGameControllerLayerOnThisSystem) {
    QStringList lines;
    TavrixGamePedalInput pads(platform::createSystemGameController(), std::make_shared<EventLoopTimers>(),
                              [&lines](const QString& l) { lines.push_back(l); });
    pads.start();
    EXPECT_FALSE(pads.isStarted());
    EXPECT_EQ(lines, QStringList{"TAVRIX PEDAL USB: joystick indisponível: sem camada de controles de jogo neste sistema"});
}

}  // namespace
}  // namespace tavrix
