#include "tests/support/open_handles.h"

#ifdef _WIN32
#include <windows.h>

#include <stdint.h>

namespace {

// Wine answers GetProcessHandleCount with 0. Handle values are multiples of
// four, handed out lowest free first, so the open ones are found by probing
// upward until a run of unused values longer than any table a case fills
// (a verification pins at most 16,386 handles). The probe asks only about
// this process: a system-wide handle list made Wine's server crash under
// parallel tests.
long count_by_probing()
{
    const unsigned longest_gap = 16400;
    long count = 0;
    unsigned misses = 0;
    for (uintptr_t value = 4; misses < longest_gap; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation((HANDLE)value, &flags)) {
            count++;
            misses = 0;
        } else {
            misses++;
        }
    }
    return count;
}

} // namespace

long count_open_handles()
{
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count))
        return -1;
    if (count == 0)
        return count_by_probing();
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
