#pragma once
// The one Windows include of the driver sources. On Windows the system headers; elsewhere our
// stand-in of the same subset (engine/platform/simulated).

#include <cstdint>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <devicetopology.h>
#include <functiondiscoverykeys_devpkey.h>
#include <avrt.h>
#include <mmsystem.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <ksmedia.h>
#define TVX_IID(T) __uuidof(T)
#else
#include "winsim/win_api_sim.h"
#define TVX_IID(T) ::winsim::iidOf<T>()
#endif

namespace tavrix::win {

// Arguments of printf-style log lines, cast to their exact conversion types on both systems.
inline unsigned long hrArg(HRESULT h) { return static_cast<unsigned long>(static_cast<uint32_t>(h)); }  // "hr=0x%08lX"
inline unsigned long u32Arg(uint32_t v) { return static_cast<unsigned long>(v); }                     // "%lu"

// The one millisecond clock of the stream loops.
inline uint64_t nowMs() { return static_cast<uint64_t>(GetTickCount64()); }

template <class T>
inline void safeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

}  // namespace tavrix::win
