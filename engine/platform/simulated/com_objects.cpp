// The stand-in's COM objects: enumerator, endpoints, properties and topology over the simulated
// endpoint table; the audio clients are in audio_client.cpp.

#include "platform/simulated/audio_client.h"
#include "platform/simulated/com_object.h"

#include <cstring>

namespace winsim {
namespace {

// Copies text with its terminating NUL into task memory that the caller of the COM method must
// free; "abc" takes 4 * sizeof(wchar_t) bytes. State::m must be held, since taskAlloc changes the
// shared block table. Gives null when the allocation fails.
LPWSTR taskString(Sim::State& s, const std::wstring& text) {
    auto* p = static_cast<wchar_t*>(s.taskAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (p) std::wmemcpy(p, text.c_str(), text.size() + 1);
    return p;
}

// ---- Property store, topology ----

class PropertyStore : public ComObject<IPropertyStore> {
public:
    PropertyStore(std::shared_ptr<Sim::State> s, std::shared_ptr<Endpoint> e)
        : ComObject(std::move(s), "IPropertyStore"), e_(std::move(e)) {}
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        Lock lk(s_->m);
        // enter() comes before the argument check, so a call with a null pointer is still traced
        // and counted, and an injected fault wins over E_POINTER.
        if (HRESULT hr = s_->enter("IPropertyStore::GetValue", e_.get()); FAILED(hr)) return hr;
        if (!value) return E_POINTER;
        // Zeroed first, so the paths that return S_OK without a value leave vt at 0, which is
        // VT_EMPTY. A missing container id, a missing name and an unknown key all end that way.
        std::memset(value, 0, sizeof(*value));
        if (IsEqualGUID(key.fmtid, PKEY_Device_ContainerId.fmtid) && key.pid == PKEY_Device_ContainerId.pid) {
            if (!e_->spec.containerId) return S_OK;
            auto* g = static_cast<GUID*>(s_->taskAlloc(sizeof(GUID)));
            if (!g) return E_OUTOFMEMORY;
            *g = *e_->spec.containerId;
            // Set only once the block exists, so a failed allocation leaves the value empty.
            value->vt = VT_CLSID;
            value->puuid = g;
            return S_OK;
        }
        if (!IsEqualGUID(key.fmtid, PKEY_Device_FriendlyName.fmtid) || key.pid != PKEY_Device_FriendlyName.pid ||
            !e_->spec.hasFriendlyName)
            return S_OK;
        // Success with a number instead of text: a caller has to look at vt before it reads
        // pwszVal.
        if (e_->spec.friendlyNameNotString) {
            value->vt = VT_UI4;
            value->ulVal = 7;
            return S_OK;
        }
        value->vt = VT_LPWSTR;
        value->pwszVal = taskString(*s_, e_->spec.friendlyName);
        return value->pwszVal ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::shared_ptr<Endpoint> e_;
};

class Connector : public ComObject<IConnector> {
public:
    Connector(std::shared_ptr<Sim::State> s, std::shared_ptr<Endpoint> e)
        : ComObject(std::move(s), "IConnector"), e_(std::move(e)) {}
    HRESULT GetDeviceIdConnectedTo(LPWSTR* id) override {
        Lock lk(s_->m);
        if (HRESULT hr = s_->enter("IConnector::GetDeviceIdConnectedTo", e_.get()); FAILED(hr)) return hr;
        if (!id) return E_POINTER;
        // An endpoint with no connection is a failure here, unlike a missing property, which
        // succeeds with an empty value.
        if (e_->spec.connectedTo.empty()) return E_NOTFOUND;
        *id = taskString(*s_, e_->spec.connectedTo);
        return *id ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::shared_ptr<Endpoint> e_;
};

class DeviceTopology : public ComObject<IDeviceTopology> {
public:
    DeviceTopology(std::shared_ptr<Sim::State> s, std::shared_ptr<Endpoint> e)
        : ComObject(std::move(s), "IDeviceTopology"), e_(std::move(e)) {}
    HRESULT GetConnector(UINT index, IConnector** connector) override {
        {
            // The lock ends with this block because the Connector constructor locks the same
            // non-recursive mutex; creating the object inside would deadlock. The other methods
            // that create objects are split the same way.
            Lock lk(s_->m);
            if (HRESULT hr = s_->enter("IDeviceTopology::GetConnector", e_.get()); FAILED(hr)) return hr;
        }
        if (!connector) return E_POINTER;
        // Each endpoint has a single connector, at index 0.
        if (index != 0) return E_INVALIDARG;
        *connector = new Connector(s_, e_);
        return S_OK;
    }

private:
    std::shared_ptr<Endpoint> e_;
};

// ---- Endpoint, collection, enumerator ----

class Device : public ComObject<IMMDevice> {
public:
    // Shares ownership of the endpoint, so a Device stays usable after the endpoint is removed
    // from the system and can then report that state.
    Device(std::shared_ptr<Sim::State> s, std::shared_ptr<Endpoint> e) : ComObject(std::move(s), "IMMDevice"), e_(std::move(e)) {}
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
        {
            Lock lk(s_->m);
            if (HRESULT hr = s_->enter("IMMDevice::Activate", e_.get()); FAILED(hr)) return hr;
            if (!out) return E_POINTER;
            *out = nullptr;
            // Asked on each call, so a Device obtained while the endpoint was active fails here
            // once it no longer is.
            if (!e_->active()) return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        if (IsEqualGUID(iid, iidOf<IAudioClient>())) {
            *out = newAudioClient(s_, e_);
            return S_OK;
        }
        if (IsEqualGUID(iid, iidOf<IDeviceTopology>())) {
            *out = static_cast<IDeviceTopology*>(new DeviceTopology(s_, e_));
            return S_OK;
        }
        // An unknown interface leaves the caller's pointer null, as cleared in the locked block
        // above.
        return E_NOINTERFACE;
    }
    HRESULT OpenPropertyStore(DWORD, IPropertyStore** store) override {
        {
            Lock lk(s_->m);
            if (HRESULT hr = s_->enter("IMMDevice::OpenPropertyStore", e_.get()); FAILED(hr)) return hr;
        }
        if (!store) return E_POINTER;
        *store = new PropertyStore(s_, e_);
        return S_OK;
    }
    HRESULT GetId(LPWSTR* id) override {
        Lock lk(s_->m);
        if (HRESULT hr = s_->enter("IMMDevice::GetId", e_.get()); FAILED(hr)) return hr;
        if (!id) return E_POINTER;
        *id = taskString(*s_, e_->spec.id);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    // Removal wins over spec.state, which Sim::remove leaves as it was: a Device held across the
    // removal reports DEVICE_STATE_NOTPRESENT even if its spec still says active.
    HRESULT GetState(DWORD* state) override {
        Lock lk(s_->m);
        if (HRESULT hr = s_->enter("IMMDevice::GetState", e_.get()); FAILED(hr)) return hr;
        if (!state) return E_POINTER;
        *state = e_->removed ? DEVICE_STATE_NOTPRESENT : e_->spec.state;
        return S_OK;
    }

private:
    std::shared_ptr<Endpoint> e_;
};

// Holds the endpoints as they were selected at enumeration. Later additions or removals do not
// change the count or the index of an item, so a caller can loop from 0 to GetCount() - 1.
class Collection : public ComObject<IMMDeviceCollection> {
public:
    Collection(std::shared_ptr<Sim::State> s, std::vector<std::shared_ptr<Endpoint>> items)
        : ComObject(std::move(s), "IMMDeviceCollection"), items_(std::move(items)) {}
    HRESULT GetCount(UINT* count) override {
        {
            Lock lk(s_->m);
            if (HRESULT hr = s_->enter("IMMDeviceCollection::GetCount", nullptr); FAILED(hr)) return hr;
        }
        if (!count) return E_POINTER;
        *count = static_cast<UINT>(items_.size());
        return S_OK;
    }
    HRESULT Item(UINT index, IMMDevice** device) override {
        {
            Lock lk(s_->m);
            // The index is tested before it is used, so a bad one is recorded without an endpoint
            // and then refused with E_INVALIDARG below.
            if (HRESULT hr = s_->enter("IMMDeviceCollection::Item", index < items_.size() ? items_[index].get() : nullptr);
                FAILED(hr))
                return hr;
        }
        if (!device) return E_POINTER;
        if (index >= items_.size()) return E_INVALIDARG;
        *device = new Device(s_, items_[index]);
        return S_OK;
    }

private:
    std::vector<std::shared_ptr<Endpoint>> items_;
};

class Enumerator : public ComObject<IMMDeviceEnumerator> {
public:
    explicit Enumerator(std::shared_ptr<Sim::State> s) : ComObject(std::move(s), "IMMDeviceEnumerator") {}
    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override {
        std::vector<std::shared_ptr<Endpoint>> items;
        {
            Lock lk(s_->m);
            if (HRESULT hr = s_->enter("IMMDeviceEnumerator::EnumAudioEndpoints", nullptr, std::to_string(flow)); FAILED(hr))
                return hr;
            if (!devices) return E_POINTER;
            // Each state is one bit, so the mask can ask for several at once: an unplugged
            // endpoint (8) is left out for mask 1 and kept for mask 0xF. No match gives an empty
            // collection, not an error.
            for (auto& e : s_->endpoints)
                if (!e->removed && (flow == eAll || e->spec.flow == flow) && (e->spec.state & mask)) items.push_back(e);
        }
        *devices = new Collection(s_, std::move(items));
        return S_OK;
    }
    // The role is ignored: console, multimedia and communications share one default per direction.
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** endpoint) override {
        std::shared_ptr<Endpoint> e;
        {
            Lock lk(s_->m);
            if (HRESULT hr = s_->enter("IMMDeviceEnumerator::GetDefaultAudioEndpoint", nullptr, std::to_string(flow));
                FAILED(hr))
                return hr;
            if (!endpoint) return E_POINTER;
            *endpoint = nullptr;
            // eAll is valid for enumeration only, as a default belongs to one direction.
            if (flow != eRender && flow != eCapture) return E_INVALIDARG;
            // Slot 0 is render and slot 1 capture, as Sim::setDefault fills them. The id is looked
            // up at each call, so a default that was removed, is inactive or has the other
            // direction gives E_NOTFOUND.
            e = s_->find(s_->defaultId[flow == eCapture ? 1 : 0]);
            if (!e || !e->active() || e->spec.flow != flow) return E_NOTFOUND;
        }
        *endpoint = new Device(s_, e);
        return S_OK;
    }
    HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override {
        std::shared_ptr<Endpoint> e;
        {
            Lock lk(s_->m);
            if (HRESULT hr = s_->enter("IMMDeviceEnumerator::GetDevice", nullptr); FAILED(hr)) return hr;
            if (!id || !device) return E_POINTER;
            *device = nullptr;
            // State does not matter here: an unplugged endpoint is still found by its id, and only
            // a removed or unknown one gives E_NOTFOUND.
            e = s_->find(id);
            if (!e) return E_NOTFOUND;
        }
        *device = new Device(s_, e);
        return S_OK;
    }
};

}  // namespace

// The caller owns the one reference the new object starts with. State::m must not be held, as the
// constructor locks it.
IMMDeviceEnumerator* newEnumerator(std::shared_ptr<Sim::State> s) { return new Enumerator(std::move(s)); }

}  // namespace winsim
