// The layer's own system modules, which LoadLibraryExW hands out in place of
// Windows DLLs. There is one: the stand-in for "bcrypt.dll".
#pragma once

#include "platform/platform.h"

// The stand-in's entry point with that export name, or null.
FARPROC qd_bcrypt_entry_point(const char* name);
