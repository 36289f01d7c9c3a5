#include "tests/support/open_handles.h"

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>

#include <stdint.h>

#include <vector>

namespace {

typedef NTSTATUS(WINAPI* QuerySystemInformationFn)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);

// Under Wine the process list gives as a process's handle count the number
// of entries its handle table has room for. The table doubles when it is
// full and halves once its highest entry in use falls below a quarter of it,
// so every open handle's entry lies within it. 0 when the list cannot be had.
unsigned long handle_table_entries()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC proc = ntdll != NULL ? GetProcAddress(ntdll, "NtQuerySystemInformation") : NULL;
    if (proc == NULL)
        return 0;
    QuerySystemInformationFn query =
        reinterpret_cast<QuerySystemInformationFn>(reinterpret_cast<void (*)(void)>(proc));
    const NTSTATUS too_small = (NTSTATUS)0xC0000004L; // STATUS_INFO_LENGTH_MISMATCH
    std::vector<unsigned char> list(1 << 16);
    NTSTATUS status = too_small;
    // Processes start between two attempts; a few always suffice.
    for (int attempt = 0; attempt < 8 && status == too_small; attempt++) {
        ULONG needed = 0;
        status = query(SystemProcessInformation, list.data(), (ULONG)list.size(), &needed);
        if (status == too_small)
            list.resize(needed > list.size() ? (size_t)needed + 4096 : list.size() * 2);
    }
    if (status < 0)
        return 0;
    const DWORD self = GetCurrentProcessId();
    for (size_t at = 0;;) {
        const SYSTEM_PROCESS_INFORMATION* process = (const SYSTEM_PROCESS_INFORMATION*)&list[at];
        if ((DWORD)(uintptr_t)process->UniqueProcessId == self)
            return process->HandleCount;
        if (process->NextEntryOffset == 0)
            return 0;
        at += process->NextEntryOffset;
    }
}

// Wine answers GetProcessHandleCount with 0. A handle's value is four times
// its entry's index plus one, so probing each value up to four times the
// table's size finds every open handle. Without the table's size the probe
// goes upward until a run of unused values longer than any table a case
// fills (a verification pins at most 16,386 handles): some 16,400 calls to
// Wine's server per count instead of a few dozen, and that one server answers
// every program of a parallel run in turn. Handles are asked about one by
// one, of this process only: a system-wide handle list made Wine's server
// crash under parallel tests. files_only counts only handles of files and
// directories.
long count_by_probing(bool files_only)
{
    const unsigned long entries = handle_table_entries();
    const unsigned longest_gap = 16400;
    long count = 0;
    unsigned misses = 0;
    for (uintptr_t value = 4; entries != 0 ? value <= 4 * (uintptr_t)entries : misses < longest_gap;
         value += 4) {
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
