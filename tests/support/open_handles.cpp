#include "tests/support/open_handles.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>

namespace {

// SystemHandleInformation: every handle of the system, with its owner.
struct SystemHandleEntry {
    ULONG owner_pid;
    BYTE object_type;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
};
struct SystemHandleList {
    ULONG count;
    SystemHandleEntry entries[1];
};
typedef LONG(WINAPI* QuerySystemInformation)(ULONG, PVOID, ULONG, PULONG);

// Wine answers GetProcessHandleCount with 0, but lists the handles.
long count_from_system_list()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == NULL)
        return -1;
    FARPROC proc = GetProcAddress(ntdll, "NtQuerySystemInformation");
    if (proc == NULL)
        return -1;
    QuerySystemInformation query =
        reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void (*)(void)>(proc));
    std::vector<unsigned char> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; attempt++) {
        ULONG needed = 0;
        LONG status = query(16, buffer.data(), (ULONG)buffer.size(), &needed);
        if (status == 0) {
            const SystemHandleList* list = (const SystemHandleList*)buffer.data();
            DWORD pid = GetCurrentProcessId();
            long count = 0;
            for (ULONG i = 0; i < list->count; i++) {
                if (list->entries[i].owner_pid == pid)
                    count++;
            }
            return count;
        }
        buffer.resize(buffer.size() * 2);
    }
    return -1;
}

} // namespace

long count_open_handles()
{
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count))
        return -1;
    if (count == 0)
        return count_from_system_list();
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
