#include "platform/posix/wide_path_to_utf8.h"

#include "platform/posix/utf16_to_utf8.h"

int qd_wide_path_to_utf8(LPCWSTR path, char* out, size_t out_size)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (path[0] == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    size_t used = 0;
    for (size_t i = 0; path[i] != 0;) {
        char bytes[4];
        size_t n = qd_utf16_next_to_utf8(path, &i, bytes);
        if (n == 0) {
            SetLastError(ERROR_INVALID_NAME);
            return 0;
        }
        if (n == 1 && bytes[0] == '\\')
            bytes[0] = '/';
        // One byte stays for the terminator.
        if (n >= out_size - used) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        for (size_t k = 0; k < n; k++)
            out[used++] = bytes[k];
    }
    out[used] = 0;
    return 1;
}
