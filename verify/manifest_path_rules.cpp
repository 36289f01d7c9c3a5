#include "verify/verify_internal.h"

// Kept in this order as one string, so the set is read in one place.
static const char FORBIDDEN_CHARACTERS[] = "\\:*?\"<>|";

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

// One segment, [start, end) of path, at its end: the rule it breaks, if any.
static PathRule segment_rule_broken(const uint8_t* path, size_t start, size_t end)
{
    if (end == start)
        return PATH_EMPTY_SEGMENT;
    uint8_t last = path[end - 1];
    if (last == ' ')
        return PATH_SPACE_AT_SEGMENT_END;
    if (last == '.')
        return PATH_FULL_STOP_AT_SEGMENT_END;

    size_t base = 0;
    while (start + base < end && path[start + base] != '.')
        base++;
    if (base == 0 || base > 4)
        return PATH_RULES_KEPT;

    uint8_t field[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < base; i++)
        field[i] = (uint8_t)fold_ascii_letter(path[start + i]);
    if (field_is(field, "CON") || field_is(field, "PRN") || field_is(field, "AUX") ||
        field_is(field, "NUL"))
        return PATH_DEVICE_NAME;
    if (base == 4 && field[3] >= '0' && field[3] <= '9') {
        int com = field[0] == 'C' && field[1] == 'O' && field[2] == 'M';
        int lpt = field[0] == 'L' && field[1] == 'P' && field[2] == 'T';
        if (com || lpt)
            return PATH_DEVICE_NAME;
    }
    return PATH_RULES_KEPT;
}

static PathRule first_rule_broken(const uint8_t* path, size_t length, size_t* at)
{
    *at = 0;
    if (length > MAX_ENTRY_PATH_BYTES)
        return PATH_TOO_LONG;
    if (length == 0)
        return PATH_EMPTY;
    if (path[0] == '/')
        return PATH_LEADING_SLASH;
    if (path[length - 1] == '/')
        return PATH_TRAILING_SLASH;

    size_t start = 0;
    for (size_t i = 0; i <= length; i++) {
        *at = i;
        if (i == length || path[i] == '/') {
            PathRule broken = segment_rule_broken(path, start, i);
            if (broken != PATH_RULES_KEPT) {
                *at = start;
                return broken;
            }
            start = i + 1;
            continue;
        }
        if (is_control_byte(path[i]))
            return PATH_CONTROL_CHARACTER;
        if (is_forbidden_byte(path[i]))
            return PATH_FORBIDDEN_CHARACTER;
    }
    *at = 0;
    return PATH_RULES_KEPT;
}

PathRule path_rule_broken(const uint8_t* path, size_t length, size_t* at)
{
    size_t place = 0;
    PathRule broken = first_rule_broken(path, length, &place);
    if (at != NULL)
        *at = place;
    return broken;
}

int is_safe_manifest_path(const uint8_t* path, size_t length)
{
    return path_rule_broken(path, length, NULL) == PATH_RULES_KEPT;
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
    unsigned a = fold_ascii_letter(segment[0]);
    unsigned b = fold_ascii_letter(segment[1]);
    unsigned c = fold_ascii_letter(segment[2]);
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

// The strict conversion between the two stages: measured first, then
// converted into a buffer of exactly that many units and a terminator.
static qd_wchar* convert_entry_path(const uint8_t* path, size_t length, Refusal* refusal)
{
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (const char*)path, (int)length,
                                    NULL, 0);
    if (units < 1) {
        note_refused_bytes(refusal, REFUSED_PATH_NOT_UTF8, PATH_RULES_KEPT, path, length,
                           GetLastError());
        return NULL;
    }
    if ((size_t)units > MAX_ENTRY_PATH_UNITS) {
        note_refused_bytes(refusal, REFUSED_PATH_TOO_MANY_UNITS, PATH_RULES_KEPT, path, length,
                           0);
        return NULL;
    }
    qd_wchar* wide = (qd_wchar*)qd_calloc((size_t)units + 1, sizeof(qd_wchar));
    if (wide == NULL) {
        note_refusal(refusal, REFUSED_NO_MEMORY, NULL, 0);
        return NULL;
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (const char*)path, (int)length, wide,
                            units) != units) {
        note_refused_bytes(refusal, REFUSED_PATH_NOT_UTF8, PATH_RULES_KEPT, path, length,
                           GetLastError());
        record_path_free(wide);
        return NULL;
    }
    return wide;
}

qd_wchar* accept_entry_path(const uint8_t* path, size_t length, Refusal* refusal)
{
    PathRule broken = path_rule_broken(path, length, NULL);
    if (broken != PATH_RULES_KEPT) {
        note_refused_bytes(refusal, REFUSED_PATH_RULE, broken, path, length, 0);
        return NULL;
    }
    qd_wchar* wide = convert_entry_path(path, length, refusal);
    if (wide != NULL && !is_safe_wide_path(wide)) {
        note_refusal(refusal, REFUSED_SUPERSCRIPT_DEVICE, wide, 0);
        record_path_free(wide);
        return NULL;
    }
    return wide;
}
