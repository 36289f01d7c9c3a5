#include "tests/support/wine_host.h"

#ifdef _WIN32
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>

namespace {

// Wine's own export from kernel32: the host path of a Windows path, on the
// process heap.
typedef char*(CDECL* UnixFileNameFn)(const wchar_t* dos_path);

// Wine's ntdll looks every name up case-insensitively and Wine 8 makes no
// symbolic link for a Windows program, so what only the host can make is made
// by the host kernel directly: a Wine process is a Linux process, and the
// system call instruction reaches Linux unchanged. Synchronous, unlike a host
// program started through Wine, which runs on its own with no handle to wait on.
intptr_t linux_call(intptr_t number, intptr_t a, intptr_t b, intptr_t c)
{
    intptr_t result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

const intptr_t LINUX_WRITE = 1, LINUX_OPEN = 2, LINUX_CLOSE = 3, LINUX_MKDIR = 83,
               LINUX_UNLINK = 87, LINUX_SYMLINK = 88;
const intptr_t LINUX_O_WRONLY_CREAT_EXCL = 01 | 0100 | 0200;

intptr_t text(const std::string& s)
{
    return (intptr_t)s.c_str();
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

} // namespace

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

bool host_mkdir(const std::string& host_path)
{
    return linux_call(LINUX_MKDIR, text(host_path), 0755, 0) == 0;
}

bool host_create_file(const std::string& host_path, const std::string& contents)
{
    intptr_t fd = linux_call(LINUX_OPEN, text(host_path), LINUX_O_WRONLY_CREAT_EXCL, 0644);
    if (fd < 0)
        return false;
    intptr_t written = linux_call(LINUX_WRITE, fd, (intptr_t)contents.data(), (intptr_t)contents.size());
    linux_call(LINUX_CLOSE, fd, 0, 0);
    return written == (intptr_t)contents.size();
}

bool host_symlink(const std::string& target, const std::string& link)
{
    return linux_call(LINUX_SYMLINK, text(target), text(link), 0) == 0;
}

bool host_unlink(const std::string& host_path)
{
    return linux_call(LINUX_UNLINK, text(host_path), 0, 0) == 0;
}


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
    std::string link = std::string(prefix) + "/dosdevices/" + (char)(letter | 0x20) + ":";
    if (!host_symlink(target, link)) {
        why_ = "the host refused the link " + link;
        return;
    }
    link_ = link;
    mapped_ = directory_index(std::wstring(1, (wchar_t)letter) + L":\\") == index;
    if (!mapped_)
        why_ = "drive " + std::string(1, letter) + ": does not show " + target;
}

WineDrive::~WineDrive()
{
    // No drive outlives the directory it shows.
    if (!link_.empty())
        host_unlink(link_);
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
