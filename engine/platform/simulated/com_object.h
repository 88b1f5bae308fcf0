/*
 * Gives a simulated COM object its lifetime. It starts with one reference, is entered in the
 * counts of the shared State, and deletes itself when Release brings the count to zero.
 * Constructor and destructor both lock State::m, so objects must be created, and last references
 * dropped, while that mutex is not held.
 */
#pragma once
// The base every COM object of the stand-in shares: reference counting, interface lookup and the
// live-object counts that tests read.

#include "platform/simulated/sim_state.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace winsim {

using Lock = std::lock_guard<std::mutex>;

template <class I>
class ComObject : public I {
public:
    ComObject(std::shared_ptr<Sim::State> s, const char* name) : s_(std::move(s)), name_(name) {
        Lock lk(s_->m);
        ++s_->live[name_];
        // Remembered per object, so the destructor takes back exactly what was added here.
        mta_ = s_->createsInMtaLocked();
        if (mta_) ++s_->liveMtaObjects;
    }
    ~ComObject() override {
        Lock lk(s_->m);
        --s_->live[name_];
        if (mta_) --s_->liveMtaObjects;
    }
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualGUID(riid, iidOf<I>()) || IsEqualGUID(riid, iidOf<IUnknown>())) {
            AddRef();
            *object = static_cast<I*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // Kept in a local because refs_ is gone after the delete.
        const ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }

protected:
    std::shared_ptr<Sim::State> s_;

private:
    const char* name_;
    bool mta_ = false;
    std::atomic<ULONG> refs_{1};
};

}  // namespace winsim
