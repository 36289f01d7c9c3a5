// GetModuleFileNameW for the running program: the path the system keeps for
// it, in Windows form.
#include <unistd.h>

#include "platform/posix/utf8_to_utf16.h"

namespace {

// The kernel gives a program's path only when it is shorter than a page.
const size_t MAX_EXE_PATH_BYTES = 4096;

} // namespace

// Only the program itself (module null). As on Windows, a path that does not
// fit is cut to size - 1 units and terminated, the call returns size and sets
// ERROR_INSUFFICIENT_BUFFER. A path that is not valid UTF-8 has no faithful
// Windows form: 0 with ERROR_NO_UNICODE_TRANSLATION.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char path[MAX_EXE_PATH_BYTES + 1];
    ssize_t bytes = readlink("/proc/self/exe", path, sizeof path);
    if (bytes <= 0 || (size_t)bytes > MAX_EXE_PATH_BYTES) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    WCHAR wide[MAX_EXE_PATH_BYTES];
    size_t units = 0;
    if (qd_utf8_to_utf16(path, (size_t)bytes, wide, MAX_EXE_PATH_BYTES, &units) != QD_UTF8_OK) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    size_t copied = units < size ? units : size - 1;
    for (size_t i = 0; i < copied; i++)
        buffer[i] = wide[i] == '/' ? (WCHAR)'\\' : wide[i];
    buffer[copied] = 0;
    if (copied < units) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return (DWORD)units;
}
