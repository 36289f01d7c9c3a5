// Text: the Windows-form path as the UTF-8 path POSIX calls take, and
// MultiByteToWideChar over the strict decoder (platform/utf_codec.cpp).
#include <stdint.h>
#include <string.h>

#include "platform/posix/internal.h"

char* qd_utf16_to_utf8_dup(LPCWSTR s)
{
    size_t bytes = 0;
    char scratch[4];
    for (size_t i = 0; s[i] != 0;) {
        size_t n = qd_utf16_next_to_utf8(s, &i, scratch);
        if (n == 0)
            return qd_fail<char*>(ERROR_NO_UNICODE_TRANSLATION);
        bytes += n;
    }
    char* out = (char*)qd_calloc(bytes + 1, 1);
    if (out == nullptr)
        return qd_fail<char*>(ERROR_NOT_ENOUGH_MEMORY);
    size_t used = 0;
    for (size_t i = 0; s[i] != 0;) {
        size_t n = qd_utf16_next_to_utf8(s, &i, scratch);
        memcpy(out + used, scratch, n);
        used += n;
    }
    return out;
}

// ---- Paths ----------------------------------------------------------------

int qd_host_path_has_windows_form(const qd_wchar* host_path)
{
    char bytes[4];
    for (size_t i = 0; host_path[i] != 0;) {
        if (host_path[i] == '\\' || qd_utf16_next_to_utf8(host_path, &i, bytes) == 0)
            return 0;
    }
    return 1;
}

// 1 when the path after "\\?\" holds no "/" and no "." or ".." segment.
static bool literal_segments_are_names(LPCWSTR path)
{
    for (size_t start = 0, i = 0;; i++) {
        if (path[i] == '/')
            return false;
        if (path[i] == '\\' || path[i] == 0) {
            size_t units = i - start;
            if ((units == 1 && path[start] == '.') ||
                (units == 2 && path[start] == '.' && path[start + 1] == '.'))
                return false;
            if (path[i] == 0)
                return true;
            start = i + 1;
        }
    }
}

int qd_wide_path_to_utf8(LPCWSTR path, char* out, size_t out_size)
{
    if (path == nullptr)
        return qd_fail(ERROR_INVALID_PARAMETER);
    if (path[0] == 0)
        return qd_fail(ERROR_PATH_NOT_FOUND);
    size_t used = 0;
    size_t start = 0;
    // After "\\?\" Windows takes the path as it is: "/" is a character, which
    // no host name can hold, and "." and ".." are names, which no host
    // directory lists as entries of its own. "\\?\UNC\" stands for the "\\"
    // of a share.
    const bool literal = path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\';
    if (literal) {
        start = 4;
        if (fold_ascii_letter(path[4]) == 'U' && fold_ascii_letter(path[5]) == 'N' &&
            fold_ascii_letter(path[6]) == 'C' && path[7] == '\\') {
            start = 8;
            if (out_size < 3)
                return qd_fail(ERROR_FILENAME_EXCED_RANGE);
            out[used++] = '/';
            out[used++] = '/';
        }
        if (!literal_segments_are_names(path + start))
            return qd_fail(ERROR_INVALID_NAME);
    }
    for (size_t i = start; path[i] != 0;) {
        char bytes[4];
        size_t n = qd_utf16_next_to_utf8(path, &i, bytes);
        if (n == 0)
            return qd_fail(ERROR_INVALID_NAME);
        if (n == 1 && bytes[0] == '\\')
            bytes[0] = '/';
        // One byte stays for the terminator.
        if (n >= out_size - used)
            return qd_fail(ERROR_FILENAME_EXCED_RANGE);
        for (size_t k = 0; k < n; k++)
            out[used++] = bytes[k];
    }
    out[used] = 0;
    return 1;
}

// ---- MultiByteToWideChar --------------------------------------------------
//
// For the one conversion the system makes: strict UTF-8. Without
// MB_ERR_INVALID_CHARS Windows would replace what it cannot decode;
// the layer has no such lenient mode and refuses the call instead.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source, int source_bytes,
                        LPWSTR dest, int dest_units)
{
    if (qd_fault_hit(QD_FAULT_MULTI_BYTE))
        return qd_fail(ERROR_NO_UNICODE_TRANSLATION);
    if (code_page != CP_UTF8 || source == nullptr || source_bytes == 0 || source_bytes < -1 ||
        dest_units < 0 || (dest == nullptr && dest_units != 0))
        return qd_fail(ERROR_INVALID_PARAMETER);
    if (flags != MB_ERR_INVALID_CHARS)
        return qd_fail(ERROR_INVALID_FLAGS);
    // -1: up to and with the terminating NUL, which is counted like any unit.
    size_t len = source_bytes == -1 ? strlen(source) + 1 : (size_t)source_bytes;
    size_t units = 0;
    QdUtf8Result result =
        qd_utf8_to_utf16(source, len, dest_units == 0 ? nullptr : dest, (size_t)dest_units, &units);
    if (result == QD_UTF8_INVALID)
        return qd_fail(ERROR_NO_UNICODE_TRANSLATION);
    if (result == QD_UTF8_TOO_SMALL)
        return qd_fail(ERROR_INSUFFICIENT_BUFFER);
    return (int)units;
}
