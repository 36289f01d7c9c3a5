#include "tests/support/wine_host.h"

#ifdef _WIN32
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>

bool running_under_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

namespace {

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
               LINUX_RMDIR = 84, LINUX_UNLINK = 87, LINUX_SYMLINK = 88;
const intptr_t LINUX_EISDIR = 21;
const intptr_t LINUX_O_WRONLY_CREAT_EXCL = 01 | 0100 | 0200;

// The host path of a Windows path, or "" when Wine gives none.
std::string host_path_of(const std::filesystem::path& path)
{
    typedef char*(CDECL * UnixNameFunction)(LPCWSTR);
    UnixNameFunction unix_name = (UnixNameFunction)(void*)GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    char* host = unix_name == nullptr ? nullptr : unix_name(path.wstring().c_str());
    if (host == nullptr)
        return "";
    std::string out = host;
    HeapFree(GetProcessHeap(), 0, host);
    return out;
}

// dir's host path joined with name; false when Wine gives none.
bool host_path(const std::filesystem::path& dir, const std::string& name, std::string* path,
               std::string* why)
{
    if (!running_under_wine()) {
        *why = "only a Wine process can reach the host's file system";
        return false;
    }
    std::string host_dir = host_path_of(dir);
    if (host_dir.empty()) {
        *why = "Wine gave no host name for " + dir.string();
        return false;
    }
    *path = host_dir + "/" + name;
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

} // namespace

bool make_host_file(const std::filesystem::path& dir, const std::string& name,
                    const std::string& contents, std::string* why)
{
    std::string path;
    if (!host_path(dir, name, &path, why))
        return false;
    intptr_t fd = linux_call(LINUX_OPEN, (intptr_t)path.c_str(), LINUX_O_WRONLY_CREAT_EXCL, 0644);
    if (fd < 0) {
        *why = "open on the host failed for " + path;
        return false;
    }
    intptr_t written = linux_call(LINUX_WRITE, fd, (intptr_t)contents.data(), (intptr_t)contents.size());
    linux_call(LINUX_CLOSE, fd, 0, 0);
    if (written != (intptr_t)contents.size()) {
        *why = "write on the host failed for " + path;
        return false;
    }
    return true;
}

bool make_host_directory(const std::filesystem::path& dir, const std::string& name,
                         std::string* why)
{
    std::string path;
    if (!host_path(dir, name, &path, why))
        return false;
    if (linux_call(LINUX_MKDIR, (intptr_t)path.c_str(), 0755, 0) != 0) {
        *why = "mkdir on the host failed for " + path;
        return false;
    }
    return true;
}

bool make_host_symlink(const std::filesystem::path& dir, const std::string& name,
                       const std::string& target, std::string* why)
{
    std::string path;
    if (!host_path(dir, name, &path, why))
        return false;
    if (linux_call(LINUX_SYMLINK, (intptr_t)target.c_str(), (intptr_t)path.c_str(), 0) != 0) {
        *why = "symlink on the host failed for " + path;
        return false;
    }
    return true;
}

bool remove_host_entry(const std::filesystem::path& dir, const std::string& name,
                       std::string* why)
{
    std::string path;
    if (!host_path(dir, name, &path, why))
        return false;
    intptr_t result = linux_call(LINUX_UNLINK, (intptr_t)path.c_str(), 0, 0);
    if (result == -LINUX_EISDIR)
        result = linux_call(LINUX_RMDIR, (intptr_t)path.c_str(), 0, 0);
    if (result != 0) {
        *why = "removing " + path + " on the host failed";
        return false;
    }
    return true;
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
    if (linux_call(LINUX_SYMLINK, (intptr_t)target.c_str(), (intptr_t)link.c_str(), 0) != 0) {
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
        linux_call(LINUX_UNLINK, (intptr_t)link_.c_str(), 0, 0);
}
WineShare::WineShare(const std::string& share, const std::filesystem::path& directory)
{
    const char* prefix = getenv("WINEPREFIX");
    if (!running_under_wine() || prefix == NULL || prefix[0] != '/') {
        why_ = "a share is mapped only in a known Wine prefix (run the tests through ctest)";
        return;
    }
    std::string target = host_path_of(directory);
    if (target.empty()) {
        why_ = "the directory has no host path";
        return;
    }
    // The two directories stay: other tests' shares may be in them.
    std::string unc = std::string(prefix) + "/dosdevices/unc";
    std::string server = unc + "/qdhost";
    linux_call(LINUX_MKDIR, (intptr_t)unc.c_str(), 0755, 0);
    linux_call(LINUX_MKDIR, (intptr_t)server.c_str(), 0755, 0);
    std::string link = server + "/" + share;
    if (linux_call(LINUX_SYMLINK, (intptr_t)target.c_str(), (intptr_t)link.c_str(), 0) != 0) {
        why_ = "the host refused the link " + link;
        return;
    }
    link_ = link;
}

WineShare::~WineShare()
{
    if (!link_.empty())
        linux_call(LINUX_UNLINK, (intptr_t)link_.c_str(), 0, 0);
}
#else
bool running_under_wine()
{
    return false;
}

static bool no_wine(std::string* why)
{
    *why = "the POSIX build runs on the host itself, not under Wine";
    return false;
}

bool make_host_file(const std::filesystem::path&, const std::string&, const std::string&,
                    std::string* why)
{
    return no_wine(why);
}

bool make_host_directory(const std::filesystem::path&, const std::string&, std::string* why)
{
    return no_wine(why);
}

bool make_host_symlink(const std::filesystem::path&, const std::string&, const std::string&,
                       std::string* why)
{
    return no_wine(why);
}

bool remove_host_entry(const std::filesystem::path&, const std::string&, std::string* why)
{
    return no_wine(why);
}

WineDrive::WineDrive(char letter, const std::filesystem::path&) : letter_(letter)
{
    why_ = "POSIX paths have no drive letters";
}

WineDrive::~WineDrive() {}

WineShare::WineShare(const std::string&, const std::filesystem::path&)
{
    why_ = "POSIX paths have no shares";
}

WineShare::~WineShare() {}
#endif

HostEntry::~HostEntry()
{
    std::string why;
    remove_host_entry(dir_, name_, &why);
}
