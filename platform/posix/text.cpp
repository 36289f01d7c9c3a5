#include "platform/posix/utf8_to_utf16.h"

#include <stdint.h>

namespace {

bool is_continuation(uint8_t b, uint8_t low, uint8_t high)
{
    return b >= low && b <= high;
}

// Bytes taken by the well-formed sequence at s (at most len bytes), with its
// code point in *cp; 0 when the sequence is ill-formed. The ranges are the
// well-formed byte sequences of the Unicode standard (table 3-7).
size_t decode_one(const uint8_t* s, size_t len, uint32_t* cp)
{
    uint8_t b = s[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    size_t count;
    uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        count = 2;
        *cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        count = 3;
        *cp = b & 0x0F;
        if (b == 0xE0)
            low = 0xA0; // overlong below U+0800
        if (b == 0xED)
            high = 0x9F; // U+D800..U+DFFF are not characters
    } else if (b >= 0xF0 && b <= 0xF4) {
        count = 4;
        *cp = b & 0x07;
        if (b == 0xF0)
            low = 0x90; // overlong below U+10000
        if (b == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0; // continuation byte, C0/C1 (always overlong) or F5..FF
    }
    if (len < count)
        return 0;
    if (!is_continuation(s[1], low, high))
        return 0;
    *cp = (*cp << 6) | (s[1] & 0x3F);
    for (size_t i = 2; i < count; i++) {
        if (!is_continuation(s[i], 0x80, 0xBF))
            return 0;
        *cp = (*cp << 6) | (s[i] & 0x3F);
    }
    return count;
}

} // namespace

QdUtf8Result qd_utf8_to_utf16(const char* src, size_t len, WCHAR* dst, size_t dst_units,
                              size_t* units)
{
    const uint8_t* s = (const uint8_t*)src;
    size_t needed = 0;
    for (size_t pos = 0; pos < len;) {
        uint32_t cp = 0;
        size_t taken = decode_one(s + pos, len - pos, &cp);
        if (taken == 0)
            return QD_UTF8_INVALID;
        needed += cp >= 0x10000 ? 2 : 1;
        pos += taken;
    }
    *units = needed;
    if (dst == nullptr)
        return QD_UTF8_OK;
    if (needed > dst_units)
        return QD_UTF8_TOO_SMALL;
    size_t out = 0;
    for (size_t pos = 0; pos < len;) {
        uint32_t cp = 0;
        pos += decode_one(s + pos, len - pos, &cp);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            dst[out++] = (WCHAR)(0xD800 + (cp >> 10));
            dst[out++] = (WCHAR)(0xDC00 + (cp & 0x3FF));
        } else {
            dst[out++] = (WCHAR)cp;
        }
    }
    return QD_UTF8_OK;
}
