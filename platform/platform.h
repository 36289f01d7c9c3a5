// The one header through which the system reaches the operating system.
//
// On Windows it is <windows.h> itself. Everywhere else it declares the small
// subset of the Windows API that the code calls, implemented by the project's
// POSIX layer (platform/posix/), so the same sources build and run natively.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>
// A UTF-16 literal in the platform's wide character type.
#define QD_W(s) L##s
#else
#include "platform/posix/win32_api.h"
#define QD_W(s) u##s
#endif

#include "platform/heap.h"
#include "platform/wide_string.h"

// The entry point of module with that name, as the function type Fn it has,
// or null. Through void (*)(void), the one function type that converts to and
// from every other without a warning about incompatible function types.
template <typename Fn> Fn module_entry_point(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}
