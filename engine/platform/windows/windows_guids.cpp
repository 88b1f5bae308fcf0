// The system headers declare the audio endpoint GUIDs and property keys but no import library
// carries them all; this one translation unit defines them (selectany, so repeats merge).
#if defined(_WIN32)
#include <initguid.h>

#include "platform/windows/win_api.h"
#endif
