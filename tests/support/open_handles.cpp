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
// parallel tests. files_only counts only handles of files and directories.
long count_by_probing(bool files_only)
{
    const unsigned longest_gap = 16400;
    long count = 0;
    unsigned misses = 0;
    for (uintptr_t value = 4; misses < longest_gap; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation((HANDLE)value, &flags)) {
            if (!files_only || GetFileType((HANDLE)value) == FILE_TYPE_DISK)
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
        return count_by_probing(false);
    return (long)count;
}

long count_open_file_handles()
{
    return count_by_probing(true);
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

long count_open_file_handles()
{
    return count_open_handles();
}
#endif
