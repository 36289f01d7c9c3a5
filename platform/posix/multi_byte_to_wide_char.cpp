// MultiByteToWideChar for the one conversion the system makes: strict UTF-8.
// Without MB_ERR_INVALID_CHARS Windows would replace what it cannot decode;
// the layer has no such lenient mode and refuses the call instead.
#include <string.h>

#include "platform/posix/fault_hook.h"
#include "platform/posix/utf8_to_utf16.h"

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source, int source_bytes,
                        LPWSTR dest, int dest_units)
{
    if (qd_fault_hit(QD_FAULT_MULTI_BYTE)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (code_page != CP_UTF8 || source == nullptr || source_bytes == 0 || source_bytes < -1 ||
        dest_units < 0 || (dest == nullptr && dest_units != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags != MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // -1: up to and with the terminating NUL, which is counted like any unit.
    size_t len = source_bytes == -1 ? strlen(source) + 1 : (size_t)source_bytes;
    size_t units = 0;
    QdUtf8Result result =
        qd_utf8_to_utf16(source, len, dest_units == 0 ? nullptr : dest, (size_t)dest_units, &units);
    if (result == QD_UTF8_INVALID) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (result == QD_UTF8_TOO_SMALL) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return (int)units;
}
