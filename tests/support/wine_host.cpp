#include "tests/support/wine_host.h"

#ifdef _WIN32
#include <windows.h>

#include <stdint.h>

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

// dir's host path joined with name; false when Wine gives none.
bool host_path(const std::filesystem::path& dir, const std::string& name, std::string* path,
               std::string* why)
{
    if (!running_under_wine()) {
        *why = "only a Wine process can reach the host's file system";
        return false;
    }
    typedef char*(CDECL * UnixNameFunction)(LPCWSTR);
    UnixNameFunction unix_name = (UnixNameFunction)(void*)GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    char* host_dir = unix_name == nullptr ? nullptr : unix_name(dir.wstring().c_str());
    if (host_dir == nullptr) {
        *why = "Wine gave no host name for " + dir.string();
        return false;
    }
    *path = std::string(host_dir) + "/" + name;
    HeapFree(GetProcessHeap(), 0, host_dir);
    return true;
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
#endif

HostEntry::~HostEntry()
{
    std::string why;
    remove_host_entry(dir_, name_, &why);
}
