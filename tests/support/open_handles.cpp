#include "tests/support/open_handles.h"

#ifdef _WIN32
#include <windows.h>

long count_open_handles()
{
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count))
        return -1;
    return (long)count;
}
#else
#include <dirent.h>

long count_open_handles()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    long count = 0;
    while (readdir(dir) != nullptr)
        count++;
    closedir(dir);
    return count;
}
#endif
