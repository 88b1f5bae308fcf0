// Endpoint choice with the pedalboard guard, device lists, ASIO list and back-end choice.

#include "sim_fixture.h"

namespace tavrix::dsp::platform::windows::test {
namespace {

// The id prefix follows the Windows form, 0.0.0 for render and 0.0.1 for capture endpoints.
const std::wstring kPedal = L"{0.0.0.00000000}.{pedal-out}";
const std::wstring kPedalIn = L"{0.0.1.00000000}.{pedal-in}";
const std::wstring kHdmi = L"{0.0.0.00000000}.{hdmi}";
const std::wstring kPhones = L"{0.0.0.00000000}.{phones}";

// Only the first letter of connectedCase counts: 'u' gives the upper-case hardware id and anything
// else the lower-case one. The guard has to recognise the device in both spellings.
winsim::EndpointSpec pedalboard(const std::wstring& id, EDataFlow flow, const char* connectedCase) {
    auto s = endpoint(id, flow, flow == eCapture ? L"CUVAVE Cube In" : L"CUVAVE Cube Out");
    s.connectedTo = std::wstring(connectedCase[0] == 'u' ? L"USB\\VID_301A&PID_0001" : L"usb\\vid_301a&pid_0001");
    return s;
}

// One row of the table. inputLine and outputLine are checked in the same way: some debug line must
// begin with the text, so several rows use them for warnings or errors instead. absentLine may not
// occur anywhere in a line. A null pointer skips its check.
struct ChoiceCase {
    const char* name;
    // Runs before start, on a driver that has no stream yet, so both the endpoints and the stored
    // preferences are in place when the choice is made.
    std::function<void(winsim::Sim&, WindowsAudioDriver&)> setUp;
    bool connects;
    const char* inputLine;   // exact INPUT line prefix
    const char* outputLine;  // exact OUTPUT line prefix
    const char* absentLine;  // must not appear
};

// Every row gets its own simulator and driver, starts once, and is judged by the result of start
// and by the lines the choice left in the log.
TEST(EndpointChoice, ChoosesRequestedDefaultsAndKeepsThePedalboardFromItsOwnOutput) {
    const ChoiceCase cases[] = {
        {"empty requests open the defaults",
         [](winsim::Sim& s, WindowsAudioDriver&) {
             // With no stored id the request is logged as (Automatico). Opening the default is
             // then the normal path, so the fallback message must not appear.
             s.addEndpoint(endpoint(kCap, eCapture, L"In"));
             s.addEndpoint(endpoint(kRen, eRender, L"Out"));
             s.setDefault(eCapture, kCap);
             s.setDefault(eRender, kRen);
         },
         true, "INPUT pedido=[(Automatico)] escolhido: (Windows Default) id={0.0.1.00000000}.{cap-1}",
         "OUTPUT pedido=[(Automatico)] escolhido: (Windows Default) id={0.0.0.00000000}.{ren-1}", "caindo pro Windows Default"},
        {"the sentinel opens the default without a lookup",
         [](winsim::Sim& s, WindowsAudioDriver& d) {
             s.addEndpoint(endpoint(kCap, eCapture, L"In"));
             s.addEndpoint(endpoint(kRen, eRender, L"Out"));
             s.setDefault(eCapture, kCap);
             s.setDefault(eRender, kRen);
             // The same endpoint opens as in the row above, but the log must show the sentinel as
             // the request and mark the choice as explicit.
             d.setPreferredRenderDeviceId(WindowsAudioDriver::defaultDeviceSentinel());
         },
         true, nullptr,
         "OUTPUT pedido=[__TAVRIX_WINDOWS_DEFAULT__] escolhido: (Windows Default, selecionado explicitamente) id={0.0.0.00000000}.{ren-1}",
         "caindo pro Windows Default"},
        {"forced default ignores a stored id",
         [](winsim::Sim& s, WindowsAudioDriver& d) {
             s.addEndpoint(endpoint(kCap, eCapture, L"In"));
             s.addEndpoint(endpoint(kRen, eRender, L"Out"));
             s.addEndpoint(endpoint(kPhones, eRender, L"Phones"));
             s.setDefault(eCapture, kCap);
             s.setDefault(eRender, kRen);
             // Both settings are active at once and the forced default wins. The log then shows
             // the sentinel as the request, not the stored headphones id.
             d.setPreferredRenderDeviceId(kPhones);
             d.setForceDefaultRenderDevice(true);
         },
         true, nullptr,
         "OUTPUT pedido=[__TAVRIX_WINDOWS_DEFAULT__] escolhido: (Windows Default, selecionado explicitamente) id={0.0.0.00000000}.{ren-1}",
         nullptr},
        {"an explicit active id",
         [](winsim::Sim& s, WindowsAudioDriver& d) {
             s.addEndpoint(endpoint(kCap, eCapture, L"In"));
             s.addEndpoint(endpoint(kRen, eRender, L"Out"));
             s.addEndpoint(endpoint(kPhones, eRender, L"Phones"));
             s.setDefault(eCapture, kCap);
             s.setDefault(eRender, kRen);
             // The headphones are not the default, so only the stored id can lead to them; the log
             // names the endpoint by its friendly name.
             d.setPreferredRenderDeviceId(kPhones);
         },
         true, nullptr, "OUTPUT pedido=[{0.0.0.00000000}.{phones}] escolhido: Phones (selecionado explicitamente) id={0.0.0.00000000}.{phones}",
         nullptr},
        {"an unplugged stored id falls back with its state",
         [](winsim::Sim& s, WindowsAudioDriver& d) {
             s.addEndpoint(endpoint(kCap, eCapture, L"In"));
             s.addEndpoint(endpoint(L"{gone}", eCapture, L"Gone"));
             s.addEndpoint(endpoint(kRen, eRender, L"Out"));
             s.setDefault(eCapture, kCap);
             s.setDefault(eRender, kRen);
             // The endpoint stays known but is no longer active. The value 0x00000008 in the
             // expected message is DEVICE_STATE_UNPLUGGED, and the INPUT line still shows the id
             // that was asked for next to the default that was opened.
             s.unplug(L"{gone}");
             d.setPreferredCaptureDeviceId(L"{gone}");
         },
         true, "dispositivo explicito nao encontrado ou desconectado, caindo pro Windows Default (hr/estado=0x00000008)",
         "INPUT pedido=[{gone}] escolhido: (Windows Default) id={0.0.1.00000000}.{cap-1}", nullptr},
        {"pedalboard as input and default output: the headphones, not HDMI",
         [](winsim::Sim& s, WindowsAudioDriver&) {
             s.addEndpoint(pedalboard(kPedalIn, eCapture, "upper"));
             s.addEndpoint(pedalboard(kPedal, eRender, "upper"));
             // HDMI is added before the headphones, so taking the first remaining output would
             // choose the monitor. The default is no help either, since it is the pedalboard
             // itself.
             s.addEndpoint(endpoint(kHdmi, eRender, L"LG HDMI Monitor"));
             s.addEndpoint(endpoint(kPhones, eRender, L"Headphones"));
             s.setDefault(eCapture, kPedalIn);
             s.setDefault(eRender, kPedal);
         },
         true, "CUVAVE: a saida escolhida e a propria pedaleira (loopback = microfonia) — trocando por outra saida",
         "OUTPUT pedido=[(Automatico)] escolhido: Headphones (saida do PC longe da pedaleira) id={0.0.0.00000000}.{phones}", nullptr},
        {"pedalboard requested as output with another default: the default (lower-case vendor id)",
         [](winsim::Sim& s, WindowsAudioDriver& d) {
             s.addEndpoint(pedalboard(kPedalIn, eCapture, "lower"));
             s.addEndpoint(pedalboard(kPedal, eRender, "lower"));
             s.addEndpoint(endpoint(kRen, eRender, L"Speakers"));
             s.setDefault(eCapture, kPedalIn);
             s.setDefault(eRender, kRen);
             // The pedalboard is refused as its own output even when it was asked for by id. The
             // default is a different device here, so it replaces the request without a search
             // through the other outputs.
             d.setPreferredRenderDeviceId(kPedal);
         },
         true, nullptr,
         "OUTPUT pedido=[{0.0.0.00000000}.{pedal-out}] escolhido: Speakers (Windows Default, longe da pedaleira) id={0.0.0.00000000}.{ren-1}",
         nullptr},
        {"only virtual outputs besides the pedalboard: no output",
         [](winsim::Sim& s, WindowsAudioDriver&) {
             s.addEndpoint(pedalboard(kPedalIn, eCapture, "upper"));
             s.addEndpoint(pedalboard(kPedal, eRender, "upper"));
             // Both remaining outputs are virtual devices by name and are passed over. With the
             // pedalboard refused as well, no output is left, so start has to return false instead
             // of opening the loopback.
             s.addEndpoint(endpoint(L"{vb}", eRender, L"CABLE Input (VB-Audio Virtual Cable)"));
             s.addEndpoint(endpoint(L"{virt}", eRender, L"Virtual Speakers"));
             s.setDefault(eCapture, kPedalIn);
             s.setDefault(eRender, kPedal);
         },
         false, "CUVAVE: nenhuma outra saida no PC — conecte um fone ou caixa no computador",
         "nao foi possivel abrir dispositivo de captura ou renderizacao", nullptr},
        {"lower-case virtual is not skipped",
         [](winsim::Sim& s, WindowsAudioDriver&) {
             s.addEndpoint(pedalboard(kPedalIn, eCapture, "upper"));
             s.addEndpoint(pedalboard(kPedal, eRender, "upper"));
             // The match on "Virtual" is case sensitive, so this endpoint counts as a usable
             // output. Making the comparison ignore case would change which device opens.
             s.addEndpoint(endpoint(L"{lv}", eRender, L"my virtual out"));
             s.setDefault(eCapture, kPedalIn);
             s.setDefault(eRender, kPedal);
         },
         true, nullptr, "OUTPUT pedido=[(Automatico)] escolhido: my virtual out (saida do PC longe da pedaleira) id={lv}", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::Sim sim;
        startWithEmptyLog(sim);
        auto d = std::make_unique<WindowsAudioDriver>();
        c.setUp(sim, *d);
        CallbackProbe p;
        EXPECT_EQ(d->start(AudioConfig{}, p.callback()), c.connects);
        // The driver is destroyed while the simulator is alive and before the log is read, so the
        // lines are complete and the counts below include the teardown.
        sim.blocking([&] { d.reset(); });
        DiagnosticLog::instance().waitIdle();
        const auto all = sim.debugLines();
        auto has = [&](const char* prefix) {
            // rfind with position 0 can match only at the start of the line, which makes this a
            // prefix test; whatever follows the expected text is ignored.
            return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        };
        if (c.inputLine) {
            EXPECT_TRUE(has(c.inputLine)) << c.inputLine;
        }
        if (c.outputLine) {
            EXPECT_TRUE(has(c.outputLine)) << c.outputLine;
        }
        if (c.absentLine) {
            EXPECT_FALSE(std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.find(c.absentLine) != std::string::npos; }));
        }
        // This holds for the row whose start fails too: an abandoned choice must release its
        // endpoints and strings like a successful one.
        EXPECT_EQ(sim.liveObjects(), 0);
        EXPECT_EQ(sim.coTaskMemBalance(), 0);
    }
}

// Unplugging and replugging the capture device makes the driver connect again within one start.
// The connection line then appears at least twice while each inventory stays at one.
TEST_F(SimTest, InventoryIsLoggedOncePerStart) {
    addDefaultPair();
    auto odd = endpoint(L"{odd}", eRender, L"Odd Out", 6, 44100);
    sim.addEndpoint(odd);
    // Activate fails for this endpoint only, so its format cannot be read. It must still be
    // counted among the two outputs and listed with a note in place of the format.
    sim.addFault({"IMMDevice::Activate", L"{odd}", 1, INT_MAX, -1, E_FAIL});
    ASSERT_TRUE(start());
    run(20);
    sim.unplug(kCap);
    run(20);
    sim.replug(kCap);
    // The longer run after the replug gives the driver time to reconnect.
    run(600);
    EXPECT_EQ(countLines("INVENTARIO ENTRADAS: 1 dispositivo(s) ativo(s)"), 1);
    EXPECT_EQ(countLines("INVENTARIO SAIDAS: 2 dispositivo(s) ativo(s)"), 1);
    EXPECT_TRUE(hasLine("  - Interface In | canais=2 taxa=48000 bits=32"));
    EXPECT_TRUE(hasLine("  - Odd Out | (formato indisponivel)"));
    EXPECT_GE(countLines("conectado:"), 2);
}

// Rows hold id, name and a flag that is 1 for the default endpoint. The same driver is asked again
// after each change, so every call has to enumerate afresh.
TEST_F(SimTest, EndpointListsMarkTheDefault) {
    auto& d = makeDriver();
    sim.addEndpoint(endpoint(kRen, eRender, L"Speakers"));
    sim.setDefault(eRender, kRen);
    // The lists use COM without entering it: a thread outside COM gets nothing.
    EXPECT_EQ(d.listRenderDevices(), L"");
    // Once the calling thread is in an apartment the same driver answers in full; the earlier
    // empty result must not stick.
    sim.setCallerApartment(winsim::Apartment::Multithreaded);
    EXPECT_EQ(d.listRenderDevices(), kRen + L"\tSpeakers\t1\n");
    auto nameless = endpoint(L"{nameless}", eRender, L"");
    // Two ways for a name to be unusable follow: the property is missing, or it holds something
    // other than a string. In both the row stays, with an empty name between its tabs, so the
    // device can still be chosen by id.
    nameless.hasFriendlyName = false;
    sim.addEndpoint(nameless);
    auto numeric = endpoint(L"{numeric}", eRender, L"");
    numeric.friendlyNameNotString = true;
    sim.addEndpoint(numeric);
    sim.addEndpoint(endpoint(L"{cap}", eCapture, L"Mic"));
    EXPECT_EQ(d.listRenderDevices(), kRen + L"\tSpeakers\t1\n{nameless}\t\t0\n{numeric}\t\t0\n");
    EXPECT_EQ(d.listCaptureDevices(), L"{cap}\tMic\t0\n");
    sim.remove(L"{cap}");
    EXPECT_EQ(d.listCaptureDevices(), L"");
    // Failing to find the default costs only the mark: all three rows remain and the flag of
    // Speakers drops from 1 to 0.
    sim.addFault({"IMMDeviceEnumerator::GetDefaultAudioEndpoint", L"", 1, INT_MAX, -1, E_FAIL});
    EXPECT_EQ(d.listRenderDevices(), kRen + L"\tSpeakers\t0\n{nameless}\t\t0\n{numeric}\t\t0\n");
    EXPECT_EQ(sim.liveObjects(), 0);
    EXPECT_EQ(sim.coTaskMemBalance(), 0);
}

TEST_F(SimTest, AsioListAndBackEndChoice) {
    EXPECT_EQ(WindowsAudioDriver::listAsioDrivers(), "");
    // 300 characters exceed the buffer. "After" would fit, but it comes later in the enumeration
    // and is therefore lost too.
    const std::string longName(300, 'x');
    sim.setAsioDrivers(std::vector<std::string>{"ASIO4ALL v2", "Focusrite USB ASIO", longName, "After"});
    // A name that does not fit the 256-character buffer ends the enumeration.
    EXPECT_EQ(WindowsAudioDriver::listAsioDrivers(), "ASIO4ALL v2\nFocusrite USB ASIO\n");
    EXPECT_EQ(sim.liveObjects(), 0);

    auto& d = makeDriver();
    // The setter records the choice for the next start and logs it as given: the negative buffer
    // size is not corrected in the log, and the name and size are printed for WASAPI as well.
    d.setAudioBackend(1, "ASIO4ALL v2", -5);
    d.setAudioBackend(2, "", 128);
    // An unknown back-end number such as 7 is accepted and treated as WASAPI Estavel.
    d.setAudioBackend(7, "x", 64);
    EXPECT_TRUE(hasLine("BACKEND escolha: ASIO driver=\"ASIO4ALL v2\" buffer=-5 (vale no proximo inicio do audio)"));
    EXPECT_TRUE(hasLine("BACKEND escolha: WASAPI Rapido driver=\"\" buffer=128 (vale no proximo inicio do audio)"));
    EXPECT_TRUE(hasLine("BACKEND escolha: WASAPI Estavel driver=\"x\" buffer=64 (vale no proximo inicio do audio)"));
    // An ASIO driver was picked above, but no audio has started, so there is no ASIO information
    // to report.
    EXPECT_EQ(d.asioInfo(), "");
    EXPECT_STREQ(d.backendName(), "Windows WASAPI");
    EXPECT_EQ(std::wstring(WindowsAudioDriver::defaultDeviceSentinel()), L"__TAVRIX_WINDOWS_DEFAULT__");
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
