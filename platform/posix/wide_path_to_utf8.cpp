#include "platform/posix/wide_path_to_utf8.h"

#include <stdint.h>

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
    for (size_t i = 0; path[i] != 0; i++) {
        uint32_t c = (uint16_t)path[i];
        if (c >= 0xDC00 && c <= 0xDFFF) {
            SetLastError(ERROR_INVALID_NAME);
            return 0;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            uint32_t next = (uint16_t)path[i + 1];
            if (next < 0xDC00 || next > 0xDFFF) {
                SetLastError(ERROR_INVALID_NAME);
                return 0;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            i++;
        }
        if (c == '\\')
            c = '/';
        uint8_t bytes[4];
        size_t n;
        if (c < 0x80) {
            bytes[0] = (uint8_t)c;
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = (uint8_t)(0xC0 | (c >> 6));
            bytes[1] = (uint8_t)(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = (uint8_t)(0xE0 | (c >> 12));
            bytes[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = (uint8_t)(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = (uint8_t)(0xF0 | (c >> 18));
            bytes[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = (uint8_t)(0x80 | (c & 0x3F));
            n = 4;
        }
        // One byte stays for the terminator.
        if (n >= out_size - used) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        for (size_t k = 0; k < n; k++)
            out[used++] = (char)bytes[k];
    }
    out[used] = 0;
    return 1;
}
