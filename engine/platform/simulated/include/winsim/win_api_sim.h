/*
 * Declares the types, constants, interfaces and functions through which the driver's Windows calls
 * reach the simulation. A caller gets an IMMDeviceEnumerator from CoCreateInstance, picks an
 * IMMDevice, activates an IAudioClient on it and asks that client for its capture, render or clock
 * service. Most COM results are an HRESULT whose sign tells failure, while the registry functions
 * return plain Win32 codes with 0 for success. Interface pointers handed out carry a reference to
 * give back with Release, and strings handed out are task memory to give back with CoTaskMemFree.
 */
#pragma once
// Stand-in for the part of the Windows API that engine/platform/windows calls, for systems
// without it: same names, types and parameter lists, declared from what the driver needs.
// Implemented by the simulated system in engine/platform/simulated (winsim::Sim).

#include <cstdint>
#include <cwchar>

// ---- Basic types ----
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using ULONG = uint32_t;
using LONG = int32_t;
using LONGLONG = int64_t;
using REFERENCE_TIME = int64_t;
// 32 bits as on Windows; a 64-bit long would break FAILED() and the "%08lX" texts.
using HRESULT = int32_t;
using LSTATUS = int32_t;
using BOOL = int;
using HANDLE = void*;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using PWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPDWORD = DWORD*;
using LPVOID = void*;
using VARTYPE = uint16_t;
using REGSAM = DWORD;
using MMRESULT = UINT;
// Used through pointers only, so it needs no members.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Left undefined on purpose of typing: HKEY becomes a pointer type of its own, and a plain HANDLE
// passed as a key does not compile.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
// A fixed number in the form of a pointer: it can be compared but not dereferenced. Going through
// uintptr_t widens the 32-bit value without extending its sign.
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

#define TRUE 1
#define FALSE 0

// Only the sign counts: E_FAIL, 0x80004005, is negative as an int32_t and fails, while S_FALSE,
// which is 1, succeeds. Test for S_OK itself where the two successes differ.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using KNOWNFOLDERID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;
using REFGUID = const GUID&;
// Compares field by field, so the result does not depend on how the struct is laid out in memory.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

// A property is named by both parts together: keys of one family share fmtid and differ in pid, so
// comparing only one of them is not enough.
struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

// vt says which union member is valid: VT_LPWSTR for pwszVal, VT_CLSID for puuid, VT_UI4 for
// ulVal. The two pointers refer to task memory that belongs to whoever holds the value.
struct PROPVARIANT {
    VARTYPE vt;
    uint16_t wReserved1, wReserved2, wReserved3;
    union {
        LPWSTR pwszVal;
        CLSID* puuid;
        ULONG ulVal;
    };
};

// Holds the full year and months from 1 to 12, unlike std::tm, which counts years from 1900 and
// months from 0. Sunday is day 0 in both.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// ---- Result codes (the SDK's values) ----
#define S_OK (static_cast<HRESULT>(0))
#define S_FALSE (static_cast<HRESULT>(1))
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001u))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002u))
#define E_POINTER (static_cast<HRESULT>(0x80004003u))
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
// Codes starting 0x8007 wrap a Win32 error in their low 16 bits: this one is error 5, and
// E_INVALIDARG ends in 0x57, error 87.
#define E_ACCESSDENIED (static_cast<HRESULT>(0x80070005u))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000Eu))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))
#define E_NOTFOUND (static_cast<HRESULT>(0x80070490u))
#define RPC_E_CHANGED_MODE (static_cast<HRESULT>(0x80010106u))
#define CO_E_NOTINITIALIZED (static_cast<HRESULT>(0x800401F0u))
#define REGDB_E_CLASSNOTREG (static_cast<HRESULT>(0x80040154u))
#define AUDCLNT_E_NOT_INITIALIZED (static_cast<HRESULT>(0x88890001u))
#define AUDCLNT_E_ALREADY_INITIALIZED (static_cast<HRESULT>(0x88890002u))
#define AUDCLNT_E_WRONG_ENDPOINT_TYPE (static_cast<HRESULT>(0x88890003u))
#define AUDCLNT_E_DEVICE_INVALIDATED (static_cast<HRESULT>(0x88890004u))
#define AUDCLNT_E_NOT_STOPPED (static_cast<HRESULT>(0x88890005u))
#define AUDCLNT_E_BUFFER_TOO_LARGE (static_cast<HRESULT>(0x88890006u))
#define AUDCLNT_E_OUT_OF_ORDER (static_cast<HRESULT>(0x88890007u))
#define AUDCLNT_E_UNSUPPORTED_FORMAT (static_cast<HRESULT>(0x88890008u))
#define AUDCLNT_E_INVALID_SIZE (static_cast<HRESULT>(0x88890009u))
#define AUDCLNT_E_DEVICE_IN_USE (static_cast<HRESULT>(0x8889000Au))
#define AUDCLNT_E_BUFFER_OPERATION_PENDING (static_cast<HRESULT>(0x8889000Bu))
#define AUDCLNT_E_BUFFER_SIZE_ERROR (static_cast<HRESULT>(0x88890016u))
#define AUDCLNT_E_BUFFER_ERROR (static_cast<HRESULT>(0x88890018u))
#define AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED (static_cast<HRESULT>(0x88890019u))
#define AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED (static_cast<HRESULT>(0x88890011u))
#define AUDCLNT_E_BUFFER_DURATION_PERIOD_NOT_EQUAL (static_cast<HRESULT>(0x88890013u))
#define AUDCLNT_E_EVENTHANDLE_NOT_SET (static_cast<HRESULT>(0x88890014u))
#define AUDCLNT_E_INVALID_DEVICE_PERIOD (static_cast<HRESULT>(0x88890020u))
// The top bit is clear, so FAILED() is false for it: a capture loop must compare with this code to
// notice that there was no packet.
#define AUDCLNT_S_BUFFER_EMPTY (static_cast<HRESULT>(0x08890001u))

// These are not HRESULTs. ERROR_FILE_NOT_FOUND is 2, which FAILED() would take for success, so
// compare with ERROR_SUCCESS instead.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L

// ---- Constants ----
#define COINIT_APARTMENTTHREADED 0x2
// Zero, so it has no bit of its own: multithreaded is the absence of COINIT_APARTMENTTHREADED.
#define COINIT_MULTITHREADED 0x0
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_ALL 0x17
#define STGM_READ 0x00000000L
#define VT_EMPTY 0
#define VT_UI4 19
#define VT_LPWSTR 31
#define VT_CLSID 72
#define KEY_READ 0x20019
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080
// Same bits as WAIT_FAILED, but this one is a timeout passed in and the other a result handed
// back.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
// Results for signalled handles run from WAIT_OBJECT_0 to WAIT_OBJECT_0 + 63, which stays below
// WAIT_TIMEOUT at 258.
#define MAXIMUM_WAIT_OBJECTS 64
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
// The four state bits together: 1 + 2 + 4 + 8 = 15.
#define DEVICE_STATEMASK_ALL 0x0000000f

#define AUDCLNT_STREAMFLAGS_EVENTCALLBACK 0x00040000
// Separate bits that can arrive together in one packet, so test each with a mask and not with
// equality.
#define AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY 0x1
#define AUDCLNT_BUFFERFLAGS_SILENT 0x2
#define AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR 0x4

#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
// Says that the real sample type is in SubFormat of a WAVEFORMATEXTENSIBLE, not in the tag.
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE
#define SPEAKER_FRONT_LEFT 0x1
#define SPEAKER_FRONT_RIGHT 0x2

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2, EDataFlow_enum_count = 3 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2, ERole_enum_count = 3 };
enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

// ---- Wave formats: byte-packed as in the SDK ----
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    // nSamplesPerSec * nBlockAlign for uncompressed audio: 48000 frames of 6 bytes make 288000.
    DWORD nAvgBytesPerSec;
    // Bytes of one frame over all channels: 2 channels of 24 bits take 2 * 24 / 8 = 6.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Bytes that follow this struct: 22 for WAVEFORMATEXTENSIBLE, which is 40 - 18.
    WORD cbSize;
};
// Starts with a WAVEFORMATEX, so a pointer to it can be passed as one. Read the rest only after
// wFormatTag and cbSize show that it is there.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        // May be less than the container in wBitsPerSample, as with 24 valid bits in 32.
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    // One bit per speaker; front left and front right give 0x3.
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
// 18 + 2 + 4 + 16 bytes; without the packing, alignment would add padding and change the sizes.
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE is 40 bytes");

// ---- GUID constants ----
extern const GUID KSDATAFORMAT_SUBTYPE_PCM;
extern const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
extern const CLSID CLSID_MMDeviceEnumerator;
extern const KNOWNFOLDERID FOLDERID_LocalAppData;
extern const PROPERTYKEY PKEY_Device_FriendlyName;
extern const PROPERTYKEY PKEY_Device_ContainerId;

// ---- Interfaces (only the methods the driver calls) ----
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected, so a caller cannot delete through an interface pointer and has to go through
    // Release.
    virtual ~IUnknown() = default;
};

// With methods left out, the slots differ from those of the system's own interface, so these
// declarations fit only objects built against this header.
struct IPropertyStore : IUnknown {
    virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
};

struct IMMDevice : IUnknown {
    virtual HRESULT Activate(REFIID iid, DWORD clsCtx, PROPVARIANT* activationParams, void** interfacePointer) = 0;
    virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore** properties) = 0;
    virtual HRESULT GetId(LPWSTR* id) = 0;
    virtual HRESULT GetState(DWORD* state) = 0;
};

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT GetCount(UINT* count) = 0;
    virtual HRESULT Item(UINT index, IMMDevice** device) = 0;
};

struct IMMDeviceEnumerator : IUnknown {
    virtual HRESULT EnumAudioEndpoints(EDataFlow dataFlow, DWORD stateMask, IMMDeviceCollection** devices) = 0;
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role, IMMDevice** endpoint) = 0;
    virtual HRESULT GetDevice(LPCWSTR id, IMMDevice** device) = 0;
};

struct IConnector : IUnknown {
    virtual HRESULT GetDeviceIdConnectedTo(LPWSTR* deviceId) = 0;
};

struct IDeviceTopology : IUnknown {
    virtual HRESULT GetConnector(UINT index, IConnector** connector) = 0;
};

// Initialize comes before the calls that need a stream, such as GetBufferSize, GetService and
// Start. Times are in units of 100 ns, so a 10 ms period is 100000.
struct IAudioClient : IUnknown {
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags, REFERENCE_TIME bufferDuration,
                               REFERENCE_TIME periodicity, const WAVEFORMATEX* format, const GUID* audioSessionGuid) = 0;
    virtual HRESULT GetBufferSize(UINT32* numBufferFrames) = 0;
    virtual HRESULT GetStreamLatency(REFERENCE_TIME* latency) = 0;
    virtual HRESULT GetCurrentPadding(UINT32* numPaddingFrames) = 0;
    // The format is allocated for the caller, who frees it with CoTaskMemFree.
    virtual HRESULT GetMixFormat(WAVEFORMATEX** deviceFormat) = 0;
    virtual HRESULT GetDevicePeriod(REFERENCE_TIME* defaultDevicePeriod, REFERENCE_TIME* minimumDevicePeriod) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetService(REFIID riid, void** service) = 0;
    virtual HRESULT IsFormatSupported(AUDCLNT_SHAREMODE shareMode, const WAVEFORMATEX* format,
                                      WAVEFORMATEX** closestMatch) = 0;
    virtual HRESULT Reset() = 0;
    // Needed before Start when the stream was initialised with AUDCLNT_STREAMFLAGS_EVENTCALLBACK.
    virtual HRESULT SetEventHandle(HANDLE eventHandle) = 0;
};

// Position has no fixed unit; divide it by the frequency for seconds. With a frequency of 48000,
// position 24000 is half a second.
struct IAudioClock : IUnknown {
    virtual HRESULT GetFrequency(UINT64* frequency) = 0;
    virtual HRESULT GetPosition(UINT64* position, UINT64* qpcPosition) = 0;
};

struct IAudioCaptureClient : IUnknown {
    virtual HRESULT GetBuffer(BYTE** data, UINT32* numFramesToRead, DWORD* flags, UINT64* devicePosition,
                              UINT64* qpcPosition) = 0;
    // Closes the GetBuffer before it: pass the whole packet's frame count to consume it, or 0 to
    // leave it for the next read.
    virtual HRESULT ReleaseBuffer(UINT32 numFramesRead) = 0;
    virtual HRESULT GetNextPacketSize(UINT32* numFramesInNextPacket) = 0;
};

// GetBuffer and ReleaseBuffer go in pairs; the pointer is valid only between the two.
struct IAudioRenderClient : IUnknown {
    virtual HRESULT GetBuffer(UINT32 numFramesRequested, BYTE** data) = 0;
    virtual HRESULT ReleaseBuffer(UINT32 numFramesWritten, DWORD flags) = 0;
};

namespace winsim {
// Interface ids of the stand-in; any distinct values do, nothing real is linked.
template <class T> const IID& iidOf();
// The general template has no definition, so an interface used with ComObject needs its own
// specialisation here and a definition to link.
template <> const IID& iidOf<IUnknown>();
template <> const IID& iidOf<IPropertyStore>();
template <> const IID& iidOf<IMMDevice>();
template <> const IID& iidOf<IMMDeviceCollection>();
template <> const IID& iidOf<IMMDeviceEnumerator>();
template <> const IID& iidOf<IConnector>();
template <> const IID& iidOf<IDeviceTopology>();
template <> const IID& iidOf<IAudioClient>();
template <> const IID& iidOf<IAudioCaptureClient>();
template <> const IID& iidOf<IAudioRenderClient>();
template <> const IID& iidOf<IAudioClock>();
}  // namespace winsim

// ---- Functions ----
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// Balances one successful CoInitializeEx, and S_FALSE counts as success.
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* object);
LPVOID CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(LPVOID memory);
void PropVariantInit(PROPVARIANT* value);
HRESULT PropVariantClear(PROPVARIANT* value);

void Sleep(DWORD milliseconds);
UINT64 GetTickCount64();
void GetLocalTime(SYSTEMTIME* time);
void OutputDebugStringA(LPCSTR text);
DWORD GetLastError();

// Events and waits. Waits run on the simulated clock; the simulated audio clients signal the
// events handed to them at their device period.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL CloseHandle(HANDLE object);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// System timer resolution requests; the simulated system counts them.
MMRESULT timeBeginPeriod(UINT period);
// Takes the same period as the timeBeginPeriod it undoes.
MMRESULT timeEndPeriod(UINT period);

HANDLE AvSetMmThreadCharacteristicsW(LPCWSTR taskName, LPDWORD taskIndex);
BOOL AvRevertMmThreadCharacteristics(HANDLE avrtHandle);

// Exact Win32 return rule: 0 when unset, the size needed (with NUL) when the buffer is too small,
// else the length copied.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// nameLength goes in as the buffer size with room for the NUL and comes back as the length without
// it, so reset it before each call. Count index up from 0 until ERROR_NO_MORE_ITEMS.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR className,
                      LPDWORD classLength, void* lastWriteTime);
LSTATUS RegCloseKey(HKEY key);

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path);

// CP_UTF8 only. wchar_t is UTF-32 here: the conversions are UTF-8 <-> UTF-32.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multi, int multiSize,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);
// With wideSize 0 it only returns the size needed. An explicit multiCount gives a result without a
// terminating NUL.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multi, int multiCount, LPWSTR wide, int wideSize);
