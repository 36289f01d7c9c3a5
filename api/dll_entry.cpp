// The library's entry hook: loading and unloading run no work of the
// system's own, only the C runtime's start-up and shut-down. An ELF shared
// object has no such hook. The one constructor on Windows draws the stack
// cookies' guard (platform/win/stack_protector.cpp).
#ifdef _WIN32
#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
#endif
