// Text: the strict UTF-8 decoder into UTF-16 and the encoder back, the
// Windows-form path as the UTF-8 path POSIX calls take, and
// MultiByteToWideChar over the decoder.
#include <stdint.h>
#include <string.h>

#include "platform/posix/internal.h"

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

QdUtf8Result decode(const char* src, size_t len, WCHAR* dst, size_t dst_units, size_t* units,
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
            dst[out++] = (WCHAR)(0xD800 + (cp >> 10));
            dst[out++] = (WCHAR)(0xDC00 + (cp & 0x3FF));
        } else {
            dst[out++] = (WCHAR)cp;
        }
    }
    return QD_UTF8_OK;
}

} // namespace

QdUtf8Result qd_utf8_to_utf16(const char* src, size_t len, WCHAR* dst, size_t dst_units,
                              size_t* units)
{
    return decode(src, len, dst, dst_units, units, false);
}

QdUtf8Result qd_host_name_to_utf16(const char* name, size_t len, WCHAR* dst, size_t dst_units,
                                   size_t* units)
{
    return decode(name, len, dst, dst_units, units, true);
}

// ---- UTF-16 to UTF-8 ------------------------------------------------------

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
