// The strict UTF-8 decoder into UTF-16 and the encoder back (declared in
// platform/utf_codec.h), on both builds: the POSIX layer's text calls rest on
// it, and so does the release tool on both systems, so that one text is
// valid or invalid UTF-8 alike for both of its builds.
#include "platform/utf_codec.h"

#include <stdint.h>

// ---- UTF-8 to UTF-16 ------------------------------------------------------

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

// The code point of the sequence at s (at most len bytes) into *cp, and the
// bytes it takes; 0 when it is ill-formed. With stand-ins, the first byte of
// an ill-formed sequence and a backslash take one byte each, and their code
// point is the unit that stands in for the byte: an unpaired low surrogate,
// U+DC00 + the byte, which no valid UTF-8 decodes to and no path given to the
// layer may hold (qd_wide_path_to_utf8 refuses it).
size_t next_code_point(const uint8_t* s, size_t len, bool with_stand_ins, uint32_t* cp)
{
    size_t taken = decode_one(s, len, cp);
    if (with_stand_ins && (taken == 0 || *cp == '\\')) {
        *cp = 0xDC00u + s[0];
        return 1;
    }
    return taken;
}

QdUtf8Result decode(const char* src, size_t len, qd_wchar* dst, size_t dst_units, size_t* units,
                    bool with_stand_ins)
{
    const uint8_t* s = (const uint8_t*)src;
    size_t needed = 0;
    for (size_t pos = 0; pos < len;) {
        uint32_t cp = 0;
        size_t taken = next_code_point(s + pos, len - pos, with_stand_ins, &cp);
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
        pos += next_code_point(s + pos, len - pos, with_stand_ins, &cp);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            dst[out++] = (qd_wchar)(0xD800 + (cp >> 10));
            dst[out++] = (qd_wchar)(0xDC00 + (cp & 0x3FF));
        } else {
            dst[out++] = (qd_wchar)cp;
        }
    }
    return QD_UTF8_OK;
}

} // namespace

QdUtf8Result qd_utf8_to_utf16(const char* src, size_t len, qd_wchar* dst, size_t dst_units,
                              size_t* units)
{
    return decode(src, len, dst, dst_units, units, false);
}

#ifndef _WIN32
// Declared in platform/posix/internal.h: the POSIX layer's listings alone show
// host names.
QdUtf8Result qd_host_name_to_utf16(const char* name, size_t len, qd_wchar* dst, size_t dst_units,
                                   size_t* units)
{
    return decode(name, len, dst, dst_units, units, true);
}
#endif

// ---- UTF-16 to UTF-8 ------------------------------------------------------

size_t qd_utf16_next_to_utf8(const qd_wchar* s, size_t* i, char out[4])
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
