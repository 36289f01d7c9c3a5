#include "tests/support/wine_host.h"

#ifdef _WIN32
#include <windows.h>

#include <stdlib.h>

#include <vector>

namespace {

// Wine's own export from kernel32: the host path of a Windows path, on the
// process heap.
typedef char*(CDECL* UnixFileNameFn)(const wchar_t* dos_path);

std::string host_path_of(const std::filesystem::path& path)
{
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    UnixFileNameFn unix_file_name = reinterpret_cast<UnixFileNameFn>(reinterpret_cast<void (*)(void)>(
        GetProcAddress(kernel32, "wine_get_unix_file_name")));
    if (unix_file_name == NULL)
        return "";
    char* host = unix_file_name(path.wstring().c_str());
    if (host == NULL)
        return "";
    std::string out = host;
    HeapFree(GetProcessHeap(), 0, host);
    return out;
}

std::wstring widened(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Starts a host program by its host path with these arguments. Wine runs it
// outside its own processes and gives no handle to wait on.
bool start_host_program(const std::string& program, const std::vector<std::string>& args)
{
    std::wstring line = L"\"" + widened(program) + L"\"";
    for (const std::string& arg : args)
        line += L" \"" + widened(arg) + L"\"";
    std::wstring application = L"Z:" + widened(program);
    for (wchar_t& c : application) {
        if (c == L'/')
            c = L'\\';
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(application.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                        &process))
        return false;
    if (process.hThread != NULL)
        CloseHandle(process.hThread);
    if (process.hProcess != NULL)
        CloseHandle(process.hProcess);
    return true;
}

// The file index of a directory, or 0 when it cannot be opened.
unsigned long long directory_index(const std::wstring& path)
{
    HANDLE dir = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (dir == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    unsigned long long index = 0;
    if (GetFileInformationByHandle(dir, &info))
        index = ((unsigned long long)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    CloseHandle(dir);
    return index;
}

// Looks at the drive until its root is the directory with that index (0:
// until the drive is gone). Only a bound for a host that never runs the
// program: each look is cheap, and the link is made within moments.
bool drive_becomes(char letter, unsigned long long index)
{
    std::wstring root = std::wstring(1, (wchar_t)letter) + L":\\";
    for (int look = 0; look < 3000; look++) {
        if (directory_index(root) == index)
            return true;
        Sleep(10);
    }
    return false;
}

} // namespace

bool running_under_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

WineDrive::WineDrive(char letter, const std::filesystem::path& directory) : letter_(letter)
{
    const char* prefix = getenv("WINEPREFIX");
    if (!running_under_wine()) {
        why_ = "a drive is mapped only in a Wine prefix";
        return;
    }
    if (prefix == NULL || prefix[0] != '/') {
        why_ = "WINEPREFIX does not name the prefix (run the tests through ctest)";
        return;
    }
    possible_ = true;
    std::string target = host_path_of(directory);
    unsigned long long index = directory_index(directory.wstring());
    if (target.empty() || index == 0) {
        why_ = "the directory has no host path";
        return;
    }
    link_ = std::string(prefix) + "/dosdevices/" + (char)(letter | 0x20) + ":";
    if (!start_host_program("/bin/ln", {"-s", "-n", "-f", target, link_})) {
        why_ = "the host's ln cannot be started";
        return;
    }
    mapped_ = drive_becomes(letter, index);
    if (!mapped_)
        why_ = "drive " + std::string(1, letter) + ": never showed " + target;
}

WineDrive::~WineDrive()
{
    if (link_.empty())
        return;
    // No drive outlives the directory it shows.
    if (start_host_program("/bin/rm", {"-f", link_}))
        drive_becomes(letter_, 0);
}
#else
bool running_under_wine()
{
    return false;
}

WineDrive::WineDrive(char letter, const std::filesystem::path&) : letter_(letter)
{
    why_ = "POSIX paths have no drive letters";
}

WineDrive::~WineDrive() {}
#endif
