#include "verify/verify.h"

// Kept in this order as one string, so the set is read in one place.
static const char FORBIDDEN_CHARACTERS[] = "\\:*?\"<>|";

static uint8_t fold_byte(uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? (uint8_t)(c - 'a' + 'A') : c;
}

static qd_wchar fold_unit(qd_wchar c)
{
    return (c >= 'a' && c <= 'z') ? (qd_wchar)(c - 'a' + 'A') : c;
}

static int is_control_byte(uint8_t c)
{
    return c <= 0x1F || c == 0x7F;
}

static int is_forbidden_byte(uint8_t c)
{
    for (const char* f = FORBIDDEN_CHARACTERS; *f != 0; f++) {
        if (c == (uint8_t)*f)
            return 1;
    }
    return 0;
}

static int field_is(const uint8_t field[4], const char* name)
{
    return field[0] == (uint8_t)name[0] && field[1] == (uint8_t)name[1] &&
           field[2] == (uint8_t)name[2] && field[3] == (uint8_t)name[3];
}

// One segment, [start, end) of path, at its end: 1 when it may stand.
static int is_safe_segment(const uint8_t* path, size_t start, size_t end)
{
    if (end == start)
        return 0;
    uint8_t last = path[end - 1];
    if (last == ' ' || last == '.')
        return 0;

    size_t base = 0;
    while (start + base < end && path[start + base] != '.')
        base++;
    if (base == 0 || base > 4)
        return 1;

    uint8_t field[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < base; i++)
        field[i] = fold_byte(path[start + i]);
    if (field_is(field, "CON") || field_is(field, "PRN") || field_is(field, "AUX") ||
        field_is(field, "NUL"))
        return 0;
    if (base == 4 && field[3] >= '0' && field[3] <= '9') {
        int com = field[0] == 'C' && field[1] == 'O' && field[2] == 'M';
        int lpt = field[0] == 'L' && field[1] == 'P' && field[2] == 'T';
        if (com || lpt)
            return 0;
    }
    return 1;
}

int is_safe_manifest_path(const uint8_t* path, size_t length)
{
    if (length > MAX_ENTRY_PATH_BYTES)
        return 0;
    // The empty path is one empty segment and falls to the segment test.
    if (length > 0 && (path[0] == '/' || path[length - 1] == '/'))
        return 0;

    size_t start = 0;
    for (size_t i = 0; i <= length; i++) {
        if (i == length || path[i] == '/') {
            if (!is_safe_segment(path, start, i))
                return 0;
            start = i + 1;
            continue;
        }
        if (is_control_byte(path[i]) || is_forbidden_byte(path[i]))
            return 0;
    }
    return 1;
}

static int is_superscript_digit(qd_wchar c)
{
    return c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
}

// COM or LPT written with a superscript digit: two bytes in UTF-8, so only
// the UTF-16 form shows the four-unit base name.
static int is_superscript_device(const qd_wchar* segment, size_t units)
{
    if (units < 4)
        return 0;
    qd_wchar a = fold_unit(segment[0]);
    qd_wchar b = fold_unit(segment[1]);
    qd_wchar c = fold_unit(segment[2]);
    int com = a == 'C' && b == 'O' && c == 'M';
    int lpt = a == 'L' && b == 'P' && c == 'T';
    if (!com && !lpt)
        return 0;
    if (!is_superscript_digit(segment[3]))
        return 0;
    return units == 4 || segment[4] == '.';
}

int is_safe_wide_path(const qd_wchar* path)
{
    size_t start = 0;
    for (size_t i = 0;; i++) {
        if (path[i] == 0 || path[i] == '/') {
            if (is_superscript_device(path + start, i - start))
                return 0;
            if (path[i] == 0)
                return 1;
            start = i + 1;
        }
    }
}
