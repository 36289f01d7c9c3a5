// The layer's own system modules, which LoadLibraryExW hands out in place of
// Windows DLLs: the stand-in for "bcrypt.dll" and the one for "user32.dll",
// which offers the layer's MessageBoxW.
#pragma once

#include "platform/platform.h"

// The stand-ins' entry points with that export name, or null.
FARPROC qd_bcrypt_entry_point(const char* name);
FARPROC qd_user32_entry_point(const char* name);

// A function of the layer as GetProcAddress hands it out. Through
// void (*)(void), which every function pointer type converts to without a
// cast-function-type warning; callers convert back.
template <typename F> FARPROC qd_as_farproc(F function)
{
    return (FARPROC)(void (*)(void))function;
}
