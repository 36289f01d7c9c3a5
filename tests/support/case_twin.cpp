#include "tests/support/case_twin.h"

#include "tests/support/temp_tree.h"
#include "tests/support/wine_host.h"

#ifdef _WIN32
#include <windows.h>

#include <stdint.h>

namespace {

// Wine's ntdll looks every name up case-insensitively, so the twin is made by
// the host kernel directly: a Wine process is a Linux process, and the
// system call instruction reaches Linux unchanged.
intptr_t linux_call(intptr_t number, intptr_t a, intptr_t b, intptr_t c)
{
    intptr_t result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

const intptr_t LINUX_WRITE = 1, LINUX_OPEN = 2, LINUX_CLOSE = 3, LINUX_MKDIR = 83;
const intptr_t LINUX_O_WRONLY_CREAT_EXCL = 01 | 0100 | 0200;

bool make_on_host(const std::filesystem::path& dir, const std::string& name, bool directory,
                  const std::string& contents, std::string* why)
{
    typedef char*(CDECL * UnixNameFunction)(LPCWSTR);
    UnixNameFunction unix_name = (UnixNameFunction)(void*)GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    char* host_dir = unix_name == nullptr ? nullptr : unix_name(dir.wstring().c_str());
    if (host_dir == nullptr) {
        *why = "Wine gave no host name for " + dir.string();
        return false;
    }
    std::string host_path = std::string(host_dir) + "/" + name;
    HeapFree(GetProcessHeap(), 0, host_dir);
    intptr_t path = (intptr_t)host_path.c_str();
    if (directory) {
        if (linux_call(LINUX_MKDIR, path, 0755, 0) != 0) {
            *why = "mkdir on the host failed for " + host_path;
            return false;
        }
        return true;
    }
    intptr_t fd = linux_call(LINUX_OPEN, path, LINUX_O_WRONLY_CREAT_EXCL, 0644);
    if (fd < 0) {
        *why = "open on the host failed for " + host_path;
        return false;
    }
    intptr_t written = linux_call(LINUX_WRITE, fd, (intptr_t)contents.data(), (intptr_t)contents.size());
    linux_call(LINUX_CLOSE, fd, 0, 0);
    if (written != (intptr_t)contents.size()) {
        *why = "write on the host failed for " + host_path;
        return false;
    }
    return true;
}

} // namespace
#endif

bool make_case_twin(const std::filesystem::path& dir, const std::string& name, bool directory,
                    const std::string& contents, std::string* why)
{
#ifdef _WIN32
    if (!running_under_wine()) {
        *why = "a directory on Windows holds names that differ in case only when its case "
               "sensitivity is switched on, which these tests do not do";
        return false;
    }
    return make_on_host(dir, name, directory, contents, why);
#else
    (void)why;
    if (directory)
        std::filesystem::create_directory(dir / std::filesystem::u8path(name));
    else
        write_file(dir / std::filesystem::u8path(name), contents);
    return true;
#endif
}
