// Endpoint lists for the app, friendly names and the device inventory of the log.

#include "platform/windows/diagnostic_log.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_audio_driver_impl.h"

namespace tavrix::dsp::platform::windows {

// Returns an owned copy of the endpoint's id, so the COM string can be freed here. A null endpoint
// or a failed GetId gives an empty string; raw is then still null, which CoTaskMemFree accepts.
std::wstring endpointId(IMMDevice* endpoint) {
    std::wstring id;
    LPWSTR raw = nullptr;
    if (endpoint && SUCCEEDED(endpoint->GetId(&raw)) && raw) id = raw;
    CoTaskMemFree(raw);
    return id;
}

// Reads the name from the endpoint's property store. A null endpoint, a store that will not open
// or a value that is not a wide string all give an empty name, so callers cannot tell these cases
// apart.
std::wstring endpointFriendlyName(IMMDevice* endpoint) {
    std::wstring name;
    if (!endpoint) return name;
    IPropertyStore* store = nullptr;
    if (FAILED(endpoint->OpenPropertyStore(STGM_READ, &store)) || !store) return name;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
        name = value.pwszVal;
    // Clearing the variant frees the string it holds, so the name has to be copied before this
    // point.
    PropVariantClear(&value);
    store->Release();
    return name;
}

std::string endpointFriendlyNameUtf8(IMMDevice* endpoint) {
    if (!endpoint) return {};
    return wideToUtf8Limited(endpointFriendlyName(endpoint), 255);
}

// Builds one row per active endpoint as id, tab, name, tab, flag, line feed; the default
// endpoint's row ends in 1 and the others in 0. COM must already be initialised on the calling
// thread, otherwise CoCreateInstance fails and the text comes back empty, just as it does when
// there are no endpoints.
std::wstring listEndpoints(EDataFlow flow) {
    std::wstring text;
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, TVX_IID(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator))) ||
        !enumerator)
        return text;
    IMMDeviceCollection* collection = nullptr;
    if (SUCCEEDED(enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection)) && collection) {
        std::wstring defaultId;
        bool haveDefault = false;
        IMMDevice* def = nullptr;
        // The eConsole role matches the one chooseEndpoint falls back to, so the row flagged 1 is
        // the endpoint that fallback would open.
        if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, &def)) && def) {
            LPWSTR raw = nullptr;
            if (SUCCEEDED(def->GetId(&raw)) && raw) {
                defaultId = raw;
                haveDefault = true;
            }
            CoTaskMemFree(raw);
            def->Release();
        }
        UINT count = 0;
        if (FAILED(collection->GetCount(&count))) count = 0;
        for (UINT i = 0; i < count; ++i) {
            IMMDevice* device = nullptr;
            if (FAILED(collection->Item(i, &device)) || !device) continue;
            const std::wstring id = endpointId(device);
            // An endpoint whose id could not be read is never flagged as default.
            const bool isDefault = haveDefault && id == defaultId && !id.empty();
            text += id;
            text += L'\t';
            text += endpointFriendlyName(device);
            text += L'\t';
            text += isDefault ? L'1' : L'0';
            text += L'\n';
            device->Release();
        }
        collection->Release();
    }
    enumerator->Release();
    return text;
}

// Needs a non-null enumerator, which it uses without a check and does not release. The count in
// the heading is taken before the loop, so it can exceed the lines below it when an item cannot be
// fetched.
void logEndpointInventory(IMMDeviceEnumerator* enumerator, EDataFlow flow) {
    IMMDeviceCollection* collection = nullptr;
    if (FAILED(enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection)) || !collection) return;
    UINT count = 0;
    if (FAILED(collection->GetCount(&count))) count = 0;
    logDriverLine("INVENTARIO %s: %u dispositivo(s) ativo(s)", flow == eCapture ? "ENTRADAS" : "SAIDAS", static_cast<unsigned>(count));
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* device = nullptr;
        if (FAILED(collection->Item(i, &device)) || !device) continue;
        const std::string name = endpointFriendlyNameUtf8(device);
        IAudioClient* client = nullptr;
        WAVEFORMATEX* format = nullptr;
        // The client is activated only to ask for the mix format and is never initialised, so no
        // stream is opened. If a step fails, format stays null and the shared cleanup below still
        // fits both branches.
        if (SUCCEEDED(device->Activate(TVX_IID(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))) &&
            client && SUCCEEDED(client->GetMixFormat(&format)) && format) {
            logDriverLine("  - %s | canais=%u taxa=%lu bits=%u", name.c_str(), static_cast<unsigned>(format->nChannels),
                          win::u32Arg(format->nSamplesPerSec), static_cast<unsigned>(format->wBitsPerSample));
        } else {
            logDriverLine("  - %s | (formato indisponivel)", name.c_str());
        }
        CoTaskMemFree(format);
        win::safeRelease(client);
        device->Release();
    }
    collection->Release();
}

}  // namespace tavrix::dsp::platform::windows
