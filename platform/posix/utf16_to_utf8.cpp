#include "platform/posix/utf16_to_utf8.h"

#include <stdint.h>
#include <string.h>

size_t qd_utf16_next_to_utf8(LPCWSTR s, size_t* i, char out[4])
{
    uint32_t c = (uint16_t)s[*i];
    if (c >= 0xDC00 && c <= 0xDFFF)
        return 0;
    if (c >= 0xD800 && c <= 0xDBFF) {
        uint32_t low = (uint16_t)s[*i + 1];
        if (low < 0xDC00 || low > 0xDFFF)
            return 0;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        (*i)++;
    }
    (*i)++;
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (char)(0xE0 | (c >> 12));
        out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (c >> 18));
    out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

char* qd_utf16_to_utf8_dup(LPCWSTR s)
{
    size_t bytes = 0;
    char scratch[4];
    for (size_t i = 0; s[i] != 0;) {
        size_t n = qd_utf16_next_to_utf8(s, &i, scratch);
        if (n == 0) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return nullptr;
        }
        bytes += n;
    }
    char* out = (char*)qd_calloc(bytes + 1, 1);
    if (out == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    size_t used = 0;
    for (size_t i = 0; s[i] != 0;) {
        size_t n = qd_utf16_next_to_utf8(s, &i, scratch);
        memcpy(out + used, scratch, n);
        used += n;
    }
    return out;
}
