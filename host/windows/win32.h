// The Windows API as the Windows realisation uses it: the narrow-character
// functions called by their own names, and none of the macros that would clash
// with the host interface (DeleteFile is host::DeleteFile here).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, whose types it needs: the file system's requests.
#include <winioctl.h>

#undef DeleteFile
