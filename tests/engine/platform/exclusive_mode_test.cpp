// Exclusive mode on simulated single-device interfaces: the gates, the format and period
// negotiation with its pace test, the event loop with its queue end to end, its exits, and the
// wait budget setting. The pieces that stand alone are in exclusive_mode_parts_test.cpp.

#include "engine/platform/sim_fixture.h"
#include "platform/windows/exclusive_mode.h"
#include "platform/windows/exclusive_queue.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

namespace tavrix::dsp::platform::windows::test {
namespace {

// The two ids differ only in their second field. A rig puts both endpoints in kBox, and the
// "container ids differ" case moves the render side to kOtherBox, so entrada and saida no longer
// count as one device.
const GUID kBox = {0x7a5e9000, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
const GUID kOtherBox = {0x7a5e9000, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

using Spec = winsim::EndpointSpec;
using Tweak = std::function<void(Spec& capture, Spec& render)>;

// Sets an environment variable for one test and puts the old value back afterwards.
class EnvVar {
public:
    // A null value unsets the variable for the test, which lets a case table express "not set" in
    // the same column as real values.
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old text is copied because the pointer from getenv may not survive the setenv below.
        // had_ keeps a variable that was set to an empty text apart from one that did not exist.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Tests declare this object before their Rig, so the rig and its driver are gone by the time
    // the old value comes back.
    ~EnvVar() {
        if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// One interface with a capture and a render side in one box: PCM24 at 48 kHz in exclusive mode,
// device periods 2 ms (minimum) and 10 ms (default).
struct Rig {
    // Declared first and so destroyed last: the driver, the probe it calls back into and the sink
    // all go before the simulation they run on.
    winsim::Sim sim;
    CallbackProbe probe;
    std::unique_ptr<WindowsAudioDriver> driver;
    std::shared_ptr<winsim::WavSink> sink;

    // The tweak runs after the defaults are filled in and before the endpoints are added, so a
    // test names only what it changes. A render side with more than two channels is asked for
    // through renderChannels.
    explicit Rig(const Tweak& tweak = {}, WORD renderChannels = 2) {
        startWithEmptyLog(sim);
        Spec cap = endpoint(kCap, eCapture, L"Box In");
        Spec ren = endpoint(kRen, eRender, L"Box Out", renderChannels);
        for (Spec* s : {&cap, &ren}) {
            s->containerId = kBox;
            // Periods and delays are in 100-ns units: 20000 is 2 ms and 100000 is 10 ms.
            s->minimumPeriod = 20000;
            s->defaultPeriod = 100000;
            // The fields are sample rate, container bits and valid bits, so {48000, 32, 24} means
            // 24 valid bits in a 32-bit container.
            s->exclusiveFormats = {{48000, 24, 24}};
        }
        if (tweak) tweak(cap, ren);
        sim.addEndpoint(cap);
        sim.addEndpoint(ren);
        sim.setDefault(eCapture, kCap);
        sim.setDefault(eRender, kRen);
        // The second input channel carries the first at half level, so a stream fed from the wrong
        // channel shows up as a wrong amplitude.
        sim.setCaptureSource(kCap, winsim::functionSource([](uint32_t ch, uint64_t i) { return ch == 0 ? signal(i) : 0.5f * signal(i); }));
        sink = std::make_shared<winsim::WavSink>("", true);
        sim.setRenderSink(kRen, sink);
        driver = std::make_unique<WindowsAudioDriver>();
    }
    ~Rig() {
        // The driver goes here rather than with the members, so that the wait for the log below
        // also covers the lines its shutdown writes.
        if (driver) sim.blocking([&] { driver.reset(); });
        DiagnosticLog::instance().waitIdle();
    }
    // The defaults ask for back end 2, the one for which exclusive mode is attempted; back end 0
    // is refused at a gate. A true result does not mean exclusive mode, because a refused
    // negotiation still starts shared, so tests check the log or stageFields for the mode.
    bool start(int32_t backend = 2, int32_t block = 256, double rate = 48000.0) {
        driver->setAudioBackend(backend, "", 0);
        AudioConfig c;
        c.sampleRate = rate;
        c.blockFrames = block;
        c.channels = 2;
        return driver->start(c, probe.callback());
    }
    void run(double ms) { sim.advance(ms, driver->isRunning() ? 2 : 1); }
    void stop() {
        // The first function tells the simulation when the stop has taken hold, the second
        // performs it.
        sim.blockingOnceStarted([&] { return !driver->isRunning(); }, [&] { driver->stop(); });
    }
    std::vector<std::string> lines() {
        // Log lines are written asynchronously; without this wait a test could read the list
        // before the last lines have reached it.
        DiagnosticLog::instance().waitIdle();
        return sim.debugLines();
    }
    std::vector<std::string> linesStarting(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // Counts the lines that contain the text, not its occurrences, so a line adds at most one. Use
    // has() when the whole line must match.
    int count(const std::string& needle) {
        int n = 0;
        for (const auto& l : lines()) n += l.find(needle) != std::string::npos;
        return n;
    }
    bool has(const std::string& exact) {
        const auto all = lines();
        return std::find(all.begin(), all.end(), exact) != all.end();
    }
    // Splits the tab-separated stage info. Tests read index 4 for the mode, 6 for the render
    // buffer frames and 7 for the driver's own pace in ms. They use at(), so a string that is too
    // short throws and fails the test instead of reading past the end.
    std::vector<std::string> stageFields() {
        std::vector<std::string> f;
        std::stringstream ss(driver->stageInfo());
        std::string item;
        while (std::getline(ss, item, '\t')) f.push_back(item);
        return f;
    }
};

// ---------------------------------------------------------------------------------------------
// Gates

TEST(ExclusiveGates, EachRefusalIsLoggedAndStreamsSharedOnTheSameEndpoints) {
    struct Case {
        const char* name;
        const char* mode;  // TAVRIX_WASAPI_MODE, null: unset
        int32_t backend;
        Tweak tweak;
        const char* line;  // null: exclusive mode is taken
    };
    // "SHARED" is accepted in any letter case and logged in lower case, while "shared " with its
    // blank is no match and leaves exclusive mode on. An id that cannot be read is refused just
    // like one that differs, but with its own reason in the line.
    const Case cases[] = {
        {"mode SHARED", "SHARED", 2, {}, "AUDIO_MODE exclusivo pulado: TAVRIX_WASAPI_MODE=shared"},
        {"mode with a trailing blank", "shared ", 2, {}, nullptr},
        {"stable back end", nullptr, 0, {}, "AUDIO_MODE exclusivo pulado: modo Estavel (padrao; o Rapido se escolhe no Stage Desk)"},
        {"pedalboard as input", nullptr, 2,
         [](Spec& c, Spec&) { c.connectedTo = L"USB\\VID_301A&PID_0001"; },
         "AUDIO_MODE exclusivo pulado: CUVAVE na entrada (saida fica em outro aparelho)"},
        {"container id unreadable", nullptr, 2, [](Spec&, Spec& r) { r.containerId.reset(); },
         "AUDIO_MODE exclusivo pulado: entrada e saida nao sao o mesmo aparelho (containerId indisponivel)"},
        {"container ids differ", nullptr, 2, [](Spec&, Spec& r) { r.containerId = kOtherBox; },
         "AUDIO_MODE exclusivo pulado: entrada e saida nao sao o mesmo aparelho (containerId diferente)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the rig is built, so the driver finds the value from its construction on.
        EnvVar mode("TAVRIX_WASAPI_MODE", c.mode);
        Rig rig(c.tweak);
        ASSERT_TRUE(rig.start(c.backend));
        rig.run(100);
        EXPECT_GT(rig.probe.blocks.load(), 0);
        if (c.line) {
            EXPECT_TRUE(rig.has(c.line));
            // Exactly one refusal line shows that the first failing gate ends the check, and the
            // absent EXCLUSIVE_FORMAT lines show that negotiation never began.
            EXPECT_EQ(rig.count("AUDIO_MODE exclusivo pulado"), 1);
            EXPECT_EQ(rig.count("EXCLUSIVE_FORMAT"), 0);
            EXPECT_EQ(rig.count("conectado: backend=WASAPI_SHARED"), 1);
            EXPECT_EQ(rig.stageFields().at(4), "COMPARTILHADO");
        } else {
            EXPECT_EQ(rig.count("AUDIO_MODE exclusivo pulado"), 0);
            EXPECT_EQ(rig.count("conectado: backend=WASAPI_EXCLUSIVE"), 1);
            EXPECT_EQ(rig.stageFields().at(4), "EXCLUSIVO");
        }
        // Every connect probes both endpoints' mix formats in exclusive mode.
        EXPECT_TRUE(rig.has("DIAG_EXCLUSIVE[CAPTURE] nSamplesPerSec=48000 nChannels=2 wBitsPerSample=32 IsFormatSupported(EXCLUSIVE)=0x88890008 veredito=AUDCLNT_E_UNSUPPORTED_FORMAT (REJEITADO em Exclusive)"));
        // Only the capture line is compared in full above; for the render side it is enough that
        // one probe line was logged.
        EXPECT_EQ(rig.count("DIAG_EXCLUSIVE[RENDER] "), 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Negotiation

std::vector<std::string> formatLines(Rig& rig) { return rig.linesStarting("EXCLUSIVE_FORMAT "); }

TEST(ExclusiveNegotiation, RowsAreTriedAtTheRequestedRateThenAtTheMixRate) {
    const std::string refused = " captura=0x88890008 saida=0x88890008";
    {
        // Four formats at two rates give eight rows. The requested 44100 Hz goes first, and only
        // its complete failure leads to the 48000 Hz mix rate, where the last row, PCM16, is
        // accepted.
        SCOPED_TRACE("44100 requested, 48000 mix, only PCM16 at 48000");
        Rig rig([](Spec& c, Spec& r) { c.exclusiveFormats = r.exclusiveFormats = {{48000, 16, 16}}; });
        ASSERT_TRUE(rig.start(2, 256, 44100.0));
        const std::vector<std::string> expected = {
            "EXCLUSIVE_FORMAT PCM24(3 bytes) 44100Hz" + refused, "EXCLUSIVE_FORMAT PCM24-em-32 44100Hz" + refused,
            "EXCLUSIVE_FORMAT PCM32 44100Hz" + refused,          "EXCLUSIVE_FORMAT PCM16 44100Hz" + refused,
            "EXCLUSIVE_FORMAT PCM24(3 bytes) 48000Hz" + refused, "EXCLUSIVE_FORMAT PCM24-em-32 48000Hz" + refused,
            "EXCLUSIVE_FORMAT PCM32 48000Hz" + refused,          "EXCLUSIVE_FORMAT PCM16 48000Hz captura=0x00000000 saida=0x00000000"};
        // Comparing the whole list pins the order and also rules out extra rows after the accepted
        // one.
        EXPECT_EQ(formatLines(rig), expected);
        EXPECT_EQ(rig.count("AUDIO_MODE mode=WASAPI_EXCLUSIVE formato=PCM16 sr=48000 "), 1);
    }
    {
        SCOPED_TRACE("48000 both, S_FALSE on the capture side of PCM24-em-32, PCM32 taken");
        // S_FALSE is a success code, so a plain success test would take PCM24-em-32 here. Only
        // S_OK on both sides counts: the row logs 0x00000001 for the capture side and the search
        // moves on to PCM32.
        Rig rig([](Spec& c, Spec& r) {
            c.exclusiveFormats = {{48000, 32, 24, false, S_FALSE}, {48000, 32, 32}};
            r.exclusiveFormats = {{48000, 32, 24}, {48000, 32, 32}};
        });
        ASSERT_TRUE(rig.start());
        const std::vector<std::string> expected = {"EXCLUSIVE_FORMAT PCM24(3 bytes) 48000Hz" + refused,
                                                   "EXCLUSIVE_FORMAT PCM24-em-32 48000Hz captura=0x00000001 saida=0x00000000",
                                                   "EXCLUSIVE_FORMAT PCM32 48000Hz captura=0x00000000 saida=0x00000000"};
        EXPECT_EQ(formatLines(rig), expected);
        EXPECT_EQ(rig.count("AUDIO_MODE mode=WASAPI_EXCLUSIVE formato=PCM32 sr=48000 "), 1);
    }
    {
        SCOPED_TRACE("no integer format on both sides");
        // Each side accepts one format, but not the same one. The requested rate equals the mix
        // rate, so the rows are tried once and there are four lines, not eight.
        Rig rig([](Spec& c, Spec& r) {
            c.exclusiveFormats = {{48000, 16, 16}};
            r.exclusiveFormats = {{48000, 24, 24}};
        });
        ASSERT_TRUE(rig.start());
        EXPECT_EQ(formatLines(rig).size(), 4u);
        EXPECT_TRUE(rig.has("AUDIO_MODE exclusivo indisponivel: nenhum formato inteiro aceito nos dois lados"));
        EXPECT_EQ(rig.count("conectado: backend=WASAPI_SHARED"), 1);
    }
}

// Requested periods of the exclusive render initialisations, in ms.
std::vector<std::string> failedPeriods(Rig& rig) {
    // Reads the text between "periodo=" (8 characters) and the next "ms" from each failure line.
    // The prefix names PCM24(3 bytes), the rig's default format, so a rig tweaked to another
    // format would give an empty list.
    std::vector<std::string> out;
    for (const auto& l : rig.linesStarting("AUDIO_MODE exclusivo PCM24(3 bytes) periodo=")) {
        const auto at = l.find("periodo=") + 8;
        out.push_back(l.substr(at, l.find("ms", at) - at));
    }
    return out;
}

TEST(ExclusiveNegotiation, CandidatePeriodsAndWhatEachFailureLeavesBehind) {
    struct Case {
        const char* env;  // TAVRIX_EXCLUSIVE_PERIOD_MS
        std::vector<std::string> periods;
    };
    // A usable environment value goes ahead of the fixed 3, 5 and 10 ms. Values outside the usable
    // range are dropped without replacing anything: 0.5 lies below the rig's 2 ms minimum and 11
    // above the 10 ms candidate. Text that is no number is dropped as well.
    const Case cases[] = {
        {nullptr, {"3.00", "5.00", "10.00"}},
        {"2.5", {"2.50", "3.00", "5.00", "10.00"}},
        {"0.5", {"3.00", "5.00", "10.00"}},
        {"11", {"3.00", "5.00", "10.00"}},
        {"2.500000000000000", {"3.00", "5.00", "10.00"}},  // 17 characters: not read
        {"abc", {"3.00", "5.00", "10.00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        EnvVar period("TAVRIX_EXCLUSIVE_PERIOD_MS", c.env);
        // Render events every 20 ms: every pace test fails.
        Rig rig([](Spec&, Spec& r) { r.exclusiveRenderInterval = 200000; });
        ASSERT_TRUE(rig.start());
        // The log order is the order of the attempts, so this checks that the environment value
        // comes first as well as which periods were tried.
        EXPECT_EQ(failedPeriods(rig), c.periods);
        for (const auto& l : rig.linesStarting("AUDIO_MODE exclusivo PCM24(3 bytes) periodo="))
            EXPECT_NE(l.find(" nao serviu (ritmo real) hr=0x80004005"), std::string::npos) << l;
        EXPECT_TRUE(rig.has("AUDIO_MODE exclusivo indisponivel em todos os periodos: voltando ao compartilhado"));
        EXPECT_EQ(rig.count("conectado: backend=WASAPI_SHARED"), 1);
        // Before each candidate and before the shared set-up: no initialised client, no open event.
        int exclusiveInits = 0;
        // Each trace entry records how many clients were initialised and how many events were open
        // at the time of the call. mode=1 is exclusive and mode=0 shared.
        for (const auto& t : rig.sim.trace("IAudioClient::Initialize")) {
            // Render is the first side set up for an exclusive candidate and capture the first for
            // shared mode, so these are the calls that must find nothing left over. A client kept
            // from a failed candidate would show up here as a count above zero.
            if (t.endpoint == kRen && t.args.rfind("mode=1", 0) == 0) {
                ++exclusiveInits;
                EXPECT_EQ(t.initialisedClients, 0);
                EXPECT_EQ(t.openEvents, 0);
            }
            if (t.endpoint == kCap && t.args.rfind("mode=0", 0) == 0) {
                EXPECT_EQ(t.initialisedClients, 0);
                EXPECT_EQ(t.openEvents, 0);
            }
        }
        // Ties the checks in the loop to the table: with no matching trace entry they would pass
        // without having tested anything.
        EXPECT_EQ(exclusiveInits, static_cast<int>(c.periods.size()));
        EXPECT_EQ(rig.sim.openEvents(), 0);
    }
}

TEST(ExclusiveNegotiation, AMinimumAboveTenMillisecondsGainsNothing) {
    // 120000 is 12 ms, longer than the largest candidate of 10 ms, so the mode is skipped before
    // any period is tried.
    Rig rig([](Spec& c, Spec& r) { c.minimumPeriod = r.minimumPeriod = 120000; });
    ASSERT_TRUE(rig.start());
    EXPECT_TRUE(rig.has("AUDIO_MODE exclusivo pulado: periodo minimo do driver 12.00ms (sem ganho)"));
    EXPECT_EQ(rig.count("conectado: backend=WASAPI_SHARED"), 1);
}

TEST(ExclusiveNegotiation, UnalignedBufferIsRetriedWithTheAlignedPeriod) {
    // At 48 kHz, 3 ms is 144 frames, which is no multiple of 38. The next multiple is 152 frames,
    // or 152 / 48000 s = 3.1667 ms, hence the second request of 31667 units and the 3.17 ms in the
    // log line.
    Rig rig([](Spec& c, Spec& r) { c.exclusiveAlignFrames = r.exclusiveAlignFrames = 38; });
    ASSERT_TRUE(rig.start());
    EXPECT_TRUE(rig.has("AUDIO_MODE mode=WASAPI_EXCLUSIVE formato=PCM24(3 bytes) sr=48000 periodoPedido=3.00ms periodoSaida=3.17ms periodoEntrada=3.17ms"));
    std::vector<std::string> inits;
    // Keeps the share mode and duration and cuts the flags off, so the comparison depends on the
    // requested periods alone.
    for (const auto& t : rig.sim.trace("IAudioClient::Initialize")) inits.push_back(t.args.substr(0, t.args.find(" flags")));
    // Each side goes through the same pair, first the plain 3 ms and then the aligned period, so
    // four calls set up two clients.
    const std::vector<std::string> expected = {"mode=1 duration=30000", "mode=1 duration=31667", "mode=1 duration=30000",
                                               "mode=1 duration=31667"};
    EXPECT_EQ(inits, expected);
    EXPECT_EQ(rig.stageFields().at(6), "152");
}

TEST(ExclusiveNegotiation, AReconnectTriesTheLastGoodPeriodOnceWhenItIsAlsoTheEnvironmentValue) {
    EnvVar period("TAVRIX_EXCLUSIVE_PERIOD_MS", "2.5");
    Rig rig;
    ASSERT_TRUE(rig.start());
    // The search text stops after the requested period, because the rest of the line holds the
    // periods the devices really gave.
    EXPECT_EQ(rig.count("AUDIO_MODE mode=WASAPI_EXCLUSIVE formato=PCM24(3 bytes) sr=48000 periodoPedido=2.50ms"), 1);
    // Three capture losses in a row end the loop; the reconnect negotiates again.
    for (int i = 0; i < 3; ++i) rig.sim.flagDiscontinuityAt(kCap, rig.sim.nowMs() + 1000 + i * 10);
    rig.run(2000);
    EXPECT_EQ(rig.count("reiniciando o exclusivo"), 1);
    EXPECT_EQ(rig.count("AUDIO_MODE mode=WASAPI_EXCLUSIVE formato=PCM24(3 bytes) sr=48000 periodoPedido=2.50ms"), 2);
    int at25 = 0;
    // 25000 units are 2.5 ms. The render side alone is counted, since each attempt initialises
    // both sides.
    for (const auto& t : rig.sim.trace("IAudioClient::Initialize"))
        if (t.endpoint == kRen && t.args.rfind("mode=1 duration=25000", 0) == 0) ++at25;
    EXPECT_EQ(at25, 2);  // once per connect
    EXPECT_EQ(rig.count("nao serviu"), 0);
}

// ---------------------------------------------------------------------------------------------
// Pace test

TEST(ExclusivePace, RefusalsAndTheHintAboutTheDriversOwnPace) {
    // verify is compared with the first verification line only: after a refusal the longer
    // candidates are tested too and log lines of their own. field8 is the eighth stage field,
    // index 7.
    struct Case {
        const char* name;
        Tweak tweak;
        double discontinuityMs;  // < 0: none
        const char* verify;      // the first EXCLUSIVE_VERIFY line
        bool hint;
        const char* field8;
    };
    // The test expects 300 ms x 48 = 14400 frames per side. Render events every 3.75 ms give 80 x
    // 144 = 11520 frames, and every 10 ms 30 x 144 = 4320. Both are refused, but only the second
    // gives the hint. A loss at 200 ms falls inside the counted window and refuses the candidate,
    // one at 50 ms comes before it and is ignored.
    const Case cases[] = {
        {"render at 80 %", [](Spec&, Spec& r) { r.exclusiveRenderInterval = 37500; }, -1,
         "EXCLUSIVE_VERIFY buffer saida=144 entrada=144 fr | em 300ms: saida=11520 entrada=14400 fr (esperado 14400) perdasEntrada=0 => RECUSADO",
         false, "0.0"},
        {"render every 10 ms", [](Spec&, Spec& r) { r.exclusiveRenderInterval = 100000; }, -1,
         "EXCLUSIVE_VERIFY buffer saida=144 entrada=144 fr | em 300ms: saida=4320 entrada=14400 fr (esperado 14400) perdasEntrada=0 => RECUSADO",
         true, "10.0"},
        {"one loss in the counted window", {}, 200,
         "EXCLUSIVE_VERIFY buffer saida=144 entrada=144 fr | em 300ms: saida=14400 entrada=14400 fr (esperado 14400) perdasEntrada=1 => RECUSADO",
         false, "0.0"},
        {"a loss before the counted window", {}, 50,
         "EXCLUSIVE_VERIFY buffer saida=144 entrada=144 fr | em 300ms: saida=14400 entrada=14400 fr (esperado 14400) perdasEntrada=0 => OK",
         false, "0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.tweak);
        // Must be planned before start(), because the pace test runs inside that call.
        if (c.discontinuityMs >= 0) rig.sim.flagDiscontinuityAt(kCap, c.discontinuityMs);
        ASSERT_TRUE(rig.start());
        const auto verify = rig.linesStarting("EXCLUSIVE_VERIFY buffer");
        ASSERT_FALSE(verify.empty());
        EXPECT_EQ(verify[0], c.verify);
        // The text includes the 3.0 ms request and the measured 10 ms, 480 frames at 48 kHz, so
        // only a hint from the first candidate is counted.
        EXPECT_EQ(rig.count("EXCLUSIVE_VERIFY DICA: a saida pediu audio a cada ~10.0 ms (pedido 3.0 ms), ~480 amostras: e o ritmo do driver da interface no modo do Windows."),
                  c.hint ? 1 : 0);
        EXPECT_EQ(rig.stageFields().at(7), c.field8);
    }
}

// ---------------------------------------------------------------------------------------------
// End to end

struct WavCase {
    const char* name;
    WORD bits, validBits;
    // One quantisation step with full scale at the largest positive integer, for example 1 / 32767
    // for 16 bits. It is the error allowed for each sample.
    double lsb;
};

TEST(ExclusiveStream, WavInWavOutInEveryIntegerFormat) {
    const WavCase cases[] = {{"PCM16", 16, 16, 1.0 / 32767}, {"PCM24", 24, 24, 1.0 / 8388607},
                             {"PCM24 in 32", 32, 24, 1.0 / 8388607}, {"PCM32", 32, 32, 1.0 / 2147483647}};
    // The process id keeps test runs that go on at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("tavrix_exclusive_wav_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::WavData in;
        in.channels = 2;
        in.sampleRate = 48000;
        uint32_t lcg = 12345;
        for (uint64_t i = 0; i < 96000; ++i) {
            // A fixed seed and unsigned wrap-around give the same noise in every run. The top 24
            // bits divided by 2^24, minus 0.5, lie from -0.5 up to just below 0.5. Noise does not
            // repeat like a tone would, so a short stretch of it identifies one position in the
            // file.
            lcg = lcg * 1664525u + 1013904223u;
            const float v = static_cast<float>(static_cast<double>(lcg >> 8) / 16777216.0 - 0.5);
            in.samples.push_back(v);
            in.samples.push_back(0.5f * v);
        }
        const std::string inPath = (dir / "in.wav").string(), outPath = (dir / (std::string(c.name) + ".wav")).string();
        ASSERT_TRUE(winsim::writeFloatWav(inPath, in.samples.data(), in.frames(), 2, 48000));
        winsim::WavData loaded;
        std::string error;
        // The reference is the file as read back, the same data the capture source plays, and not
        // the samples in memory.
        ASSERT_TRUE(winsim::readWav(inPath, loaded, error)) << error;
        {
            Rig rig([&](Spec& cap, Spec& ren) { cap.exclusiveFormats = ren.exclusiveFormats = {{48000, c.bits, c.validBits}}; });
            rig.sim.setCaptureSource(kCap, std::make_shared<winsim::WavSource>(loaded, std::vector<int>{0, 1}, false));
            rig.sim.setRenderSink(kRen, std::make_shared<winsim::WavSink>(outPath, false));
            rig.driver->setInputChannel(0);
            ASSERT_TRUE(rig.start(2, 128));
            rig.run(1200);
            EXPECT_EQ(rig.stageFields().at(4), "EXCLUSIVO");
            // The stop and the end of this scope come before the output file is read, so the
            // driver and the simulation have finished with it by then.
            rig.stop();
            EXPECT_EQ(rig.count("AUDIO_MODE mode=WASAPI_EXCLUSIVE formato="), 1);
        }
        winsim::WavData out;
        ASSERT_TRUE(winsim::readWav(outPath, out, error)) << error;
        ASSERT_EQ(out.channels, 2u);
        // The pace test's silence comes first, then the stream; the pace test also took the
        // first part of the file. Input channel 1 feeds both engine channels and so both outputs.
        uint64_t first = 0;
        while (first < out.frames() && out.samples[first * 2] == 0.0f) ++first;
        ASSERT_LT(first, out.frames());
        int64_t offset = -1;
        // Looks for the place in the input where 32 frames in a row agree with the start of the
        // sound. The output is quantised, so agreement means within one step; the factor 1.0001
        // leaves room for rounding in the comparison itself.
        for (uint64_t o = 0; o + 32 < loaded.frames() && offset < 0; ++o) {
            bool match = true;
            for (uint64_t i = 0; i < 32 && match; ++i)
                match = std::fabs(static_cast<double>(out.samples[(first + i) * 2]) - loaded.samples[(o + i) * 2]) <= c.lsb * 1.0001;
            if (match) offset = static_cast<int64_t>(o);
        }
        ASSERT_GE(offset, 0);
        // One constant latency from there to the end: every frame within one step of the format.
        const uint64_t frames = std::min<uint64_t>(out.frames() - first, loaded.frames() - static_cast<uint64_t>(offset));
        // Guards against a pass on a few frames: 30000 frames are 625 ms of the 1200 ms run.
        ASSERT_GT(frames, 30000u);
        double worst = 0.0;
        for (uint64_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                worst = std::max(worst, std::fabs(static_cast<double>(out.samples[(first + i) * 2 + ch]) -
                                                  loaded.samples[(static_cast<uint64_t>(offset) + i) * 2]));
        // A single dropped, repeated or inserted frame would shift all later noise against the
        // reference and push the worst error far above one step.
        EXPECT_LE(worst, c.lsb * 1.0001);
    }
    // A failed ASSERT returns before this line, so the files of a failing format stay on disk.
    std::filesystem::remove_all(dir);
}

double statField(const std::string& line, const std::string& key) {
    const auto at = line.find(key);
    // Reads the number right after the first occurrence of the key and stops at the first
    // character that is not part of it. A missing key gives -999, which the lower bounds in the
    // caller reject.
    return at == std::string::npos ? -999.0 : std::atof(line.c_str() + at + key.size());
}

TEST(ExclusiveStream, StatisticsLineReportsTheLatencyOnTheDeviceClock) {
    struct Case {
        const char* name;
        std::vector<REFERENCE_TIME> delays;
    };
    // The delays are 0, 1, 0.4, 1.4 and 0.7 ms and stay below the 3 ms period, so a packet may
    // slip behind its render event but not by a whole period.
    const Case cases[] = {{"capture and render in phase", {}}, {"capture jittering behind render", {0, 10000, 4000, 14000, 7000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig([&](Spec& cap, Spec&) { cap.captureDelays = c.delays; });
        // The 64-frame block does not divide the 144-frame period: two blocks fill 128 frames and
        // 16 more are needed. The queue therefore has to carry remainders from one period to the
        // next.
        ASSERT_TRUE(rig.start(2, 64));
        // Long enough for one statistics line and too short for a second, as the size check below
        // confirms.
        rig.run(10500);
        const auto stats = rig.linesStarting("EXCLUSIVE_STATS ");
        ASSERT_EQ(stats.size(), 1u);
        const std::string& s = stats[0];
        EXPECT_NE(s.find("faltas(estalo)=0 excessos=0 enxugos=0"), std::string::npos) << s;
        EXPECT_NE(s.find("filaAlvo=0 fr (0.00ms)"), std::string::npos) << s;
        const double minMs = statField(s, "min="), maxMs = statField(s, "max="), samples = statField(s, "ms (");
        // Between one and three periods plus the engine block (3 ms, 1.33 ms).
        EXPECT_GE(minMs, 3.0) << s;
        EXPECT_LE(maxMs, 9.0 + 64 / 48.0) << s;
        EXPECT_GT(samples, 80) << s;
        // The sink counts underruns on the device side, a check that does not depend on the loop's
        // own statistics.
        EXPECT_EQ(rig.sink->underruns(), 0u);
        EXPECT_TRUE(rig.has("EXCLUSIVE laco iniciado: periodo=144 fr, bloco do motor=64 fr, fila inicial=0 fr"));
        EXPECT_EQ(rig.count("LATENCY_CONFIG mode=WASAPI_EXCLUSIVE formato=24bit(valid 24) sr=48000 captureBufferFrames=144(3.00ms) renderBufferFrames=144(3.00ms) streamLatency entrada=10.00ms saida=10.00ms blocoMotor=64 estimativaIdaVolta=11.0ms"), 1);
        const LatencyInfo l = rig.driver->latencyInfo();
        EXPECT_EQ(l.inputMs, 10.0);
        EXPECT_EQ(l.outputMs, 10.0);
        // The round trip is reported as -1 here even though the log line carries an 11.0 ms
        // estimate, so a caller must not treat this field as a latency without checking its sign.
        EXPECT_EQ(l.roundTripMs, -1.0);
    }
}

TEST(ExclusiveStream, EightChannelDeviceTakesLeftThenRightWithoutTheRouter) {
    Rig rig({}, 8);
    rig.probe.overwrite = true;
    rig.probe.setLeft = 0.25f;
    rig.probe.setRight = -0.5f;
    ASSERT_TRUE(rig.start());
    rig.run(200);
    rig.stop();
    ASSERT_EQ(rig.sink->channels(), 8u);
    const auto out = rig.sink->samples();
    const size_t frames = out.size() / 8;
    ASSERT_GT(frames, 4000u);
    const double lsb = 1.0 / 8388608;
    // Only the last 2000 frames are compared, because the sink also holds the silence of the pace
    // test and of the start. The check above makes sure there are more than twice as many.
    for (size_t f = frames - 2000; f < frames; ++f) {
        ASSERT_NEAR(out[f * 8], 0.25, lsb) << f;
        // With the router off, left goes to device channel 1 alone and right to every channel
        // after it, not only to channel 2.
        for (int ch = 1; ch < 8; ++ch) ASSERT_NEAR(out[f * 8 + ch], -0.5, lsb) << f << " " << ch;
    }
}

TEST(ExclusiveStream, EightChannelDeviceTakesTheRoutersOutputs) {
    Rig rig({}, 8);
    rig.probe.overwrite = true;
    rig.probe.setLeft = 0.25f;
    rig.probe.setRight = -0.5f;
    // The layout is a header of 16 values followed by 8 outputs of 16 values each: 16 + 8 x 16 =
    // 144.
    std::vector<float> v(144, 0.0f);
    v[0] = 1.0f;  // enabled
    v[1] = -6.0f;
    v[2] = 1.0f;  // one output
    v[4] = 120.0f;
    v[5] = 4.0f;
    v[9] = v[10] = -1.0f;
    // Every output block gets plain values first, although the header declares one output; the
    // block of output 1 is then adjusted below.
    for (int i = 0; i < 8; ++i) {
        float* o = v.data() + 16 + 16 * i;
        o[1] = 2.0f;
        o[6] = o[7] = -100.0f;
        o[14] = 1000.0f;
    }
    float* o = v.data() + 16;
    o[0] = 2.0f;  // stereo on device channels 3-4, front of house, normal
    o[1] = 2.0f;
    rig.driver->setStageConfig(v.data(), 144);
    ASSERT_TRUE(rig.start());
    rig.run(200);
    rig.stop();
    const auto out = rig.sink->samples();
    const size_t frames = out.size() / 8;
    ASSERT_GT(frames, 4000u);
    const double lsb = 1.0 / 8388608;
    for (size_t f = frames - 2000; f < frames; ++f) {
        EXPECT_NEAR(out[f * 8 + 0], 0.0, lsb);
        EXPECT_NEAR(out[f * 8 + 1], 0.0, lsb);
        // Routed channels may be off by 1e-6, about eight steps of 24 bits, while the channels
        // without a route must stay within one step of silence.
        EXPECT_NEAR(out[f * 8 + 2], 0.25, 1e-6);
        EXPECT_NEAR(out[f * 8 + 3], -0.5, 1e-6);
        for (int ch = 4; ch < 8; ++ch) EXPECT_NEAR(out[f * 8 + ch], 0.0, lsb);
    }
}

// ---------------------------------------------------------------------------------------------
// Exits

TEST(ExclusiveExits, DeviceSilenceAndCaptureLossesDropTheConnection) {
    {
        SCOPED_TRACE("200 ms without an event");
        Rig rig;
        ASSERT_TRUE(rig.start());
        rig.run(500);
        // Both sides have to go. With one still sending events the loop would keep waking and the
        // 200 ms time-out could not expire.
        rig.sim.unplug(kCap);
        rig.sim.unplug(kRen);
        const double lost = rig.sim.nowMs();
        rig.run(300);
        EXPECT_EQ(rig.count("EXCLUSIVE: 200ms sem evento do dispositivo, provavel desconexao"), 1);
        const auto timeouts = rig.sim.trace("WaitForMultipleObjects");
        // The raised timer resolution has to be handed back whenever the loop ends, also on a lost
        // device, or each reconnect would leave another request behind.
        EXPECT_EQ(rig.sim.timerResolutionRequests(), 0);
        // Reconnects keep trying; once back, exclusive again.
        rig.sim.replug(kCap);
        rig.sim.replug(kRen);
        rig.run(1500);
        EXPECT_EQ(rig.count("conectado: backend=WASAPI_EXCLUSIVE"), 2);
        EXPECT_GT(lost, 0.0);
    }
    {
        SCOPED_TRACE("three capture losses within 2 s, then a lone one");
        Rig rig;
        ASSERT_TRUE(rig.start());
        const double base = rig.sim.nowMs();
        // The first two losses fall inside the 1400 ms run and must only be logged. The third, at
        // 1500 ms, comes 900 ms after the first and ends the loop during the next 200 ms.
        for (double t : {600.0, 1100.0, 1500.0}) rig.sim.flagDiscontinuityAt(kCap, base + t);
        rig.run(1400);
        EXPECT_EQ(rig.count("XRUN_REAL captura (exclusivo): AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY"), 2);
        EXPECT_EQ(rig.count("reiniciando o exclusivo"), 0);
        rig.run(200);
        EXPECT_TRUE(rig.has("EXCLUSIVE: 3 perdas na entrada em menos de 2 s (encaixe ruim com o driver), reiniciando o exclusivo"));
        EXPECT_EQ(rig.sim.timerResolutionRequests(), 0);
        rig.run(1500);
        EXPECT_EQ(rig.count("conectado: backend=WASAPI_EXCLUSIVE"), 2);
    }
}

TEST(ExclusiveExits, TwoBadPaceWindowsSwitchToSharedUntilTheNextStart) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    rig.run(100);
    rig.sim.setStalled(kRen, true);  // render events stop; capture goes on
    // Two windows of 2 s fit into 4100 ms. Capture events keep waking the loop, so the 200 ms
    // time-out stays out of the way and the pace check has to find the fault.
    rig.run(4100);
    const auto gaveUp = rig.linesStarting("EXCLUSIVE: o computador nao acompanha o modo Rapido");
    ASSERT_EQ(gaveUp.size(), 1u);
    EXPECT_NE(gaveUp[0].find("(em 2 s: saida=0 entrada="), std::string::npos) << gaveUp[0];
    EXPECT_NE(gaveUp[0].find("); indo para o Estavel (compartilhado) nesta sessao"), std::string::npos);
    rig.sim.setStalled(kRen, false);
    rig.run(1000);
    // One exit for bad pace is enough to turn exclusive mode off for the session, whereas dropped
    // loops are allowed up to the third.
    EXPECT_TRUE(rig.has("AUDIO_MODE exclusivo pulado: desligado nesta sessao apos 1 quedas"));
    EXPECT_EQ(rig.count("conectado: backend=WASAPI_SHARED"), 1);
    EXPECT_EQ(rig.sim.timerResolutionRequests(), 0);
    // The next start tries exclusive mode again.
    rig.stop();
    // The switch to shared lasts for the session only: a stop followed by a start clears it, and
    // the exclusive count rises from 1 to 2.
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.count("conectado: backend=WASAPI_EXCLUSIVE"), 2);
}

TEST(ExclusiveExits, ALostRenderEndpointWithCaptureGoingOnReconnectsOnceItIsBack) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_LT(rig.sim.nowMs(), 500.0);
    // Moves to the absolute time 500 ms, so the unplug always hits the same point of the event
    // schedule. The assertion above keeps the difference positive.
    rig.run(500.0 - rig.sim.nowMs());
    rig.sim.unplug(kRen);  // the capture side keeps sending packets
    rig.run(2000.0);
    // Unplugged at the instant the audio thread may wake, so either render call may see it first.
    EXPECT_TRUE(rig.has("GetCurrentPadding falhou hr=0x88890004 — provavel desconexao") ||
                rig.has("GetBuffer(render) falhou hr=0x88890004 — provavel desconexao"));
    // Marks how much had been played before the device came back, so that sound from before the
    // unplug cannot satisfy the check below.
    const uint64_t framesAtReturn = rig.sink->frames();
    rig.sim.replug(kRen);
    rig.run(1000.0);
    // The capture signal is never silent for long: anything but zeros is the stream again.
    const auto out = rig.sink->samples();
    // The mark is in frames and the sink is stereo, hence the factor 2 to reach the sample index.
    const bool sounding = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(framesAtReturn * 2), out.end(),
                                      [](float v) { return v != 0.0f; });
    EXPECT_TRUE(sounding);
    EXPECT_EQ(rig.count("conectado: backend=WASAPI_EXCLUSIVE"), 2);
    // Long enough for two pace windows: the session stays exclusive.
    rig.run(4500.0);
    EXPECT_EQ(rig.count("nao acompanha"), 0);
    // Counts connections in either mode, so together with the exclusive count of 2 it rules out a
    // shared one in between.
    EXPECT_EQ(rig.count("conectado:"), 2);
    EXPECT_EQ(rig.count("EXCLUSIVE: 200ms sem evento do dispositivo"), 0);
}

TEST(ExclusiveExits, WindowsWithFewerThanAHundredPacketsNeverCount) {
    // 30-ms capture packets: 66 in a window, while no render event comes at all.
    Rig rig([](Spec& c, Spec&) { c.packetFrames = {1440}; });
    ASSERT_TRUE(rig.start());
    rig.run(100);
    rig.sim.setStalled(kRen, true);
    // Covers four full windows, twice what ends the loop when enough packets arrive.
    rig.run(9000);
    EXPECT_EQ(rig.count("nao acompanha"), 0);
    EXPECT_EQ(rig.count("conectado:"), 1);
}

TEST(ExclusiveExits, TheThirdDroppedLoopSwitchesToShared) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    // The bursts start 1, 4 and 7 s from now, with three losses 10 ms apart in each. The 3 s
    // between bursts keep their losses out of one 2 s span and leave time to reconnect, so each
    // burst ends a loop of its own.
    for (int burst = 0; burst < 3; ++burst)
        for (int i = 0; i < 3; ++i) rig.sim.flagDiscontinuityAt(kCap, rig.sim.nowMs() + 1000 + burst * 3000 + i * 10);
    rig.run(10000);
    EXPECT_EQ(rig.count("reiniciando o exclusivo"), 3);
    EXPECT_TRUE(rig.has("AUDIO_MODE exclusivo caiu 3 vezes: desligado nesta sessao, proxima conexao em compartilhado"));
    EXPECT_TRUE(rig.has("AUDIO_MODE exclusivo pulado: desligado nesta sessao apos 3 quedas"));
    // The first connection and two reconnects. The third drop sends the next connection to shared
    // mode, not to a fourth exclusive one.
    EXPECT_EQ(rig.count("conectado: backend=WASAPI_EXCLUSIVE"), 3);
    EXPECT_EQ(rig.count("conectado: backend=WASAPI_SHARED"), 1);
    EXPECT_EQ(rig.sim.timerResolutionRequests(), 0);
}

// Routing off, the Stage Desk meters still read what each device channel plays, in either mode:
// the left on output 1, the right on output 2 and on every output after it.
TEST(ExclusiveStageMeters, RoutingOffMetersWhatEachOutputPlays) {
    for (const int32_t backend : {0, 2}) {
        SCOPED_TRACE(backend == 2 ? "exclusive" : "shared");
        Rig rig({}, 4);
        rig.probe.overwrite = true;
        rig.probe.setLeft = 0.4f;
        rig.probe.setRight = 0.2f;
        ASSERT_TRUE(rig.start(backend));
        rig.run(200);
        EXPECT_EQ(rig.stageFields().at(4), backend == 2 ? "EXCLUSIVO" : "COMPARTILHADO");
        float levels[8] = {};
        float clips[8] = {};
        // The return value is the number of device channels, 4, and not the 8 slots offered.
        ASSERT_EQ(rig.driver->readStageMeters(levels, clips, 8), 4);
        EXPECT_FLOAT_EQ(levels[0], 0.4f);
        for (int c = 1; c < 4; ++c) EXPECT_FLOAT_EQ(levels[c], 0.2f) << "output " << c + 1;
        for (int c = 0; c < 4; ++c) EXPECT_EQ(clips[c], 0.0f);
    }
}

TEST(ExclusiveExits, AStopIsNoticedWithinOneEventOrOneTimeOut) {
    {
        Rig rig;
        ASSERT_TRUE(rig.start());
        rig.run(300);
        EXPECT_EQ(rig.sim.timerResolutionRequests(), 1);  // raised while the loop runs
        const double before = rig.sim.nowMs();
        rig.stop();
        // The bound is one 3 ms period: a running loop wakes at its next event and sees the stop
        // there.
        EXPECT_LE(rig.sim.nowMs() - before, 3.0);
        EXPECT_EQ(rig.sim.timerResolutionRequests(), 0);
        EXPECT_EQ(rig.sim.openEvents(), 0);
        // A stop that was asked for must not count as a drop, or repeated stops would use up the
        // three that are allowed.
        EXPECT_EQ(rig.count("caiu"), 0);
    }
    {
        Rig rig;
        ASSERT_TRUE(rig.start());
        rig.run(300);
        rig.sim.setStalled(kRen, true);
        rig.sim.setStalled(kCap, true);
        // Only 50 ms, well short of the 200 ms time-out, so the loop is still waiting when the
        // stop comes.
        rig.run(50);
        const double before = rig.sim.nowMs();
        rig.stop();
        // No event can wake the loop here, so the time-out of its wait is what bounds the stop.
        EXPECT_LE(rig.sim.nowMs() - before, 200.0);
        EXPECT_EQ(rig.sim.timerResolutionRequests(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The queue in a running stream (the queue on its own: exclusive_mode_parts_test.cpp)

TEST(ExclusiveQueueControl, RenderEventsBeforeTheFirstPacketWriteSilenceAndCountNoUnderrun) {
    // Capture packets come 1.4 ms after their period: two render events precede the first one.
    Rig rig([](Spec& c, Spec&) { c.captureDelays = {14000}; });
    ASSERT_TRUE(rig.start());
    rig.run(10100);
    const auto stats = rig.linesStarting("EXCLUSIVE_STATS ");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_NE(stats[0].find("faltas(estalo)=0"), std::string::npos) << stats[0];
    // From the start of the streams to the first packet the loop takes: render events only.
    const auto all = rig.sim.trace();
    // Keeps the last render Start, because the pace test starts the streams as well and its calls
    // come earlier in the trace.
    size_t started = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].method == "IAudioClient::Start" && all[i].endpoint == kRen) started = i;
    int rendersBefore = 0, waitsBefore = 0;
    for (size_t i = started; i < all.size() && all[i].method != "IAudioCaptureClient::GetBuffer"; ++i) {
        rendersBefore += all[i].method == "IAudioRenderClient::GetBuffer";
        // An argument of "1" is the 1 ms wait for a late packet. Before the first packet nothing
        // is late yet, so the loop has to write silence at once instead of spending its budget.
        waitsBefore += all[i].method == "WaitForMultipleObjects" && all[i].args == "1";
    }
    EXPECT_EQ(rendersBefore, 2);
    EXPECT_EQ(waitsBefore, 0);
    EXPECT_EQ(rig.sink->underruns(), 0u);
}

TEST(ExclusiveWaitBudget, EnvironmentTable) {
    struct Case {
        const char* text;
        int budget;
    };
    // Unset gives the default 4. Leading digits count, after blanks and before other text, and
    // text without digits reads as 0, which turns waiting off. Values out of range, such as -1 and
    // 9, go back to 4 and are not clamped. The table shows 5 as still accepted.
    const Case cases[] = {{nullptr, 4}, {"0", 0}, {"abc", 0}, {"9", 4}, {"-1", 4}, {"5", 5}, {"3", 3}, {" 2", 2}, {"2x", 2}};
    for (const Case& c : cases) EXPECT_EQ(exclusiveWaitBudget(c.text), c.budget) << (c.text ? c.text : "(unset)");
}

TEST(ExclusiveWaitBudget, ZeroNeverWaitsAndTheDefaultWaitsOneMillisecondAtATime) {
    // The element type is spelled out because string literals and nullptr together give no common
    // type to deduce.
    for (const char* value : std::initializer_list<const char*>{"0", "abc", nullptr}) {
        SCOPED_TRACE(value ? value : "(unset)");
        EnvVar wait("TAVRIX_EXCLUSIVE_WAIT_MS", value);
        // The second packet comes 4 ms late: the render event before it finds the queue empty.
        Rig rig([](Spec& c, Spec&) { c.captureDelays = {0, 40000, 0, 0, 0, 0, 0, 0, 0, 0}; });
        ASSERT_TRUE(rig.start());
        rig.run(300);
        int oneMs = 0;
        // Counts the 1 ms waits over the whole trace. "abc" reads as 0 and so must behave like
        // "0", while the unset case proves that the late packet really provokes a wait.
        for (const auto& t : rig.sim.trace("WaitForMultipleObjects")) oneMs += t.args == "1";
        if (value) EXPECT_EQ(oneMs, 0);
        else EXPECT_GT(oneMs, 0);
    }
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
