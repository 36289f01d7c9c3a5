#include "tests/support/wine_host.h"

#ifdef _WIN32
#include <windows.h>

bool running_under_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
}
#else
bool running_under_wine()
{
    return false;
}
#endif
