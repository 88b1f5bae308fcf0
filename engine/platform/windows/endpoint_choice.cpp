// Turning the app's endpoint ids into open endpoints, with the Windows defaults as fallback and
// the USB pedalboard kept from being its own output.

#include "platform/windows/diagnostic_log.h"
#include "platform/windows/windows_audio_driver_impl.h"

#include <cwctype>

namespace tavrix::dsp::platform::windows {

namespace {

// Plain substring test that respects case; callers wanting otherwise must fold the text first.
bool contains(const std::wstring& text, const wchar_t* word) { return text.find(word) != std::wstring::npos; }

void labelChosenOutput(IMMDevice* endpoint, const wchar_t* suffix, std::wstring& displayName, std::wstring& idOut) {
    displayName = endpointFriendlyName(endpoint) + suffix;
    idOut = endpointId(endpoint);
}

}  // namespace

// Tries the requested id first and falls back to the Windows default when it is empty, is the
// sentinel, or names an endpoint that is missing or not active. The caller owns the returned
// reference. When null is returned, displayName says so but idOut is left as it was.
IMMDevice* chooseEndpoint(IMMDeviceEnumerator* enumerator, EDataFlow flow, std::wstring& displayName,
                          const std::wstring& requestedId, std::wstring& idOut) {
    const std::wstring sentinel = WindowsAudioDriver::defaultDeviceSentinel();
    const bool explicitDefault = requestedId == sentinel;
    if (!requestedId.empty() && !explicitDefault) {
        IMMDevice* device = nullptr;
        HRESULT hr = enumerator->GetDevice(requestedId.c_str(), &device);
        DWORD state = 0;
        if (SUCCEEDED(hr) && device) {
            const HRESULT stateHr = device->GetState(&state);
            if (SUCCEEDED(stateHr) && state == DEVICE_STATE_ACTIVE) {
                displayName = endpointFriendlyName(device) + L" (selecionado explicitamente)";
                idOut = requestedId;
                return device;
            }
            win::safeRelease(device);
            // From here state carries whichever value explains the fallback: a failure code, or
            // the device state if that was readable. An unplugged endpoint, for instance, logs
            // 0x00000008.
            if (FAILED(stateHr)) state = static_cast<DWORD>(stateHr);
        } else {
            state = static_cast<DWORD>(FAILED(hr) ? hr : E_POINTER);
        }
        logDriverLine("dispositivo explicito nao encontrado ou desconectado, caindo pro Windows Default (hr/estado=0x%08lX)",
                      win::u32Arg(state));
    }
    IMMDevice* device = nullptr;
    if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, &device)) && device) {
        displayName = explicitDefault ? L"(Windows Default, selecionado explicitamente)" : L"(Windows Default)";
        idOut = endpointId(device);
        return device;
    }
    displayName = L"(nenhum dispositivo padrao do Windows disponivel)";
    return nullptr;
}

// Follows the endpoint's first connector to the device it is attached to and looks for the vendor
// marker in that device's id. A failure at any step gives false, so an endpoint that cannot be
// examined counts as not being the pedalboard.
bool isPedalboardEndpoint(IMMDevice* endpoint) {
    if (!endpoint) return false;
    IDeviceTopology* topology = nullptr;
    if (FAILED(endpoint->Activate(TVX_IID(IDeviceTopology), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&topology))) ||
        !topology)
        return false;
    bool found = false;
    IConnector* connector = nullptr;
    if (SUCCEEDED(topology->GetConnector(0, &connector)) && connector) {
        LPWSTR peer = nullptr;
        if (SUCCEEDED(connector->GetDeviceIdConnectedTo(&peer)) && peer) {
            std::wstring upper = peer;
            // Upper-casing the id lets a lower-case vid_301a match as well.
            for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
            found = contains(upper, L"VID_301A");
        }
        CoTaskMemFree(peer);
        connector->Release();
    }
    topology->Release();
    return found;
}

// Prefers the Windows default output unless it is the pedalboard, and otherwise picks from the
// active outputs. The name filters below apply only to that second search, not to the default. The
// caller owns the result; on null both strings are left untouched.
IMMDevice* chooseOutputAwayFromPedalboard(IMMDeviceEnumerator* enumerator, std::wstring& displayName, std::wstring& idOut) {
    IMMDevice* def = nullptr;
    if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &def)) && def) {
        if (!isPedalboardEndpoint(def)) {
            labelChosenOutput(def, L" (Windows Default, longe da pedaleira)", displayName, idOut);
            return def;
        }
        win::safeRelease(def);
    }
    IMMDeviceCollection* collection = nullptr;
    if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection)) || !collection) return nullptr;
    UINT count = 0;
    if (FAILED(collection->GetCount(&count))) count = 0;
    IMMDevice* kept = nullptr;
    // One above the worst real rank, so the first acceptable device is taken whatever its rank.
    int keptRank = 2;
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* device = nullptr;
        if (FAILED(collection->Item(i, &device)) || !device) continue;
        const std::wstring name = endpointFriendlyName(device);
        // Case-sensitive on purpose: the names Windows gives these devices are capitalised.
        if (contains(name, L"VB-Audio") || contains(name, L"Virtual") || isPedalboardEndpoint(device)) {
            device->Release();
            continue;
        }
        const int rank = (contains(name, L"Display") || contains(name, L"HDMI") || contains(name, L"TV")) ? 1 : 0;
        // The strict comparison keeps the earliest device of the best rank. Given an HDMI output,
        // then speakers, then headphones, the ranks are 1, 0, 0: the speakers replace the HDMI
        // output and the headphones are released. Each reference is thus either held in kept or
        // released.
        if (rank < keptRank) {
            win::safeRelease(kept);
            kept = device;
            keptRank = rank;
        } else {
            device->Release();
        }
    }
    collection->Release();
    if (kept) labelChosenOutput(kept, L" (saida do PC longe da pedaleira)", displayName, idOut);
    return kept;
}

}  // namespace tavrix::dsp::platform::windows
