#include "platform/wide_string.h"

#include <string.h>

#include "platform/heap.h"

size_t wide_len(const qd_wchar* s)
{
    size_t units = 0;
    while (s[units] != 0)
        units++;
    return units;
}

void wide_copy(qd_wchar* dst, const qd_wchar* s)
{
    memcpy(dst, s, (wide_len(s) + 1) * sizeof(qd_wchar));
}

void wide_append(qd_wchar* dst, const qd_wchar* s)
{
    wide_copy(dst + wide_len(dst), s);
}

int wide_equal(const qd_wchar* a, const qd_wchar* b)
{
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// Every lookup of the record runs through here, linearly over up to 8192
// entries that mostly share a long prefix: equal units are passed without
// folding, and only a pair that differs is folded.
int wide_equal_ascii_fold(const qd_wchar* a, const qd_wchar* b)
{
    for (;; a++, b++) {
        qd_wchar x = *a;
        qd_wchar y = *b;
        if (x != y && fold_ascii_letter(x) != fold_ascii_letter(y))
            return 0;
        if (x == 0)
            return 1;
    }
}

qd_wchar* wide_rchr(qd_wchar* s, qd_wchar c)
{
    qd_wchar* last = NULL;
    for (; *s != 0; s++) {
        if (*s == c)
            last = s;
    }
    return last;
}

int wide_is_bare_drive(const qd_wchar* path)
{
    qd_wchar letter = (qd_wchar)fold_ascii_letter(path[0]);
    return letter >= 'A' && letter <= 'Z' && path[1] == ':' && path[2] == 0;
}

int wide_join_path(qd_wchar* out, const qd_wchar* head, const qd_wchar* tail)
{
    size_t head_units = wide_len(head);
    size_t tail_units = wide_len(tail);
    if (head_units + tail_units > MAX_JOINED_UNITS)
        return 0;
    memcpy(out, head, head_units * sizeof(qd_wchar));
    out[head_units] = '\\';
    memcpy(out + head_units + 1, tail, (tail_units + 1) * sizeof(qd_wchar));
    return 1;
}

qd_wchar* wide_dup(const qd_wchar* s)
{
    size_t units = wide_len(s) + 1;
    qd_wchar* copy = (qd_wchar*)qd_calloc(units, sizeof(qd_wchar));
    if (copy != NULL)
        memcpy(copy, s, units * sizeof(qd_wchar));
    return copy;
}

// ---- The form a path is handed to the file system in -------------------------

static int is_separator_unit(qd_wchar c)
{
    return c == '/' || c == '\\';
}

static int is_drive_letter(qd_wchar c)
{
    unsigned letter = fold_ascii_letter(c);
    return letter >= 'A' && letter <= 'Z';
}

// "\\?\" itself, with backslashes only: "//?/" is a device path that Windows
// still normalises.
static int has_long_prefix(const qd_wchar* path)
{
    return path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\';
}

// 1 when the segments from s on (separated by '/' or '\') need no
// normalisation: none empty, "." or "..", none ending in a dot or a blank.
// An empty s (a bare drive) has none.
static int segments_are_plain(const qd_wchar* s)
{
    if (*s == 0)
        return 1;
    for (;;) {
        const qd_wchar* start = s;
        while (*s != 0 && !is_separator_unit(*s))
            s++;
        size_t units = (size_t)(s - start);
        if (units == 0 || s[-1] == '.' || s[-1] == ' ')
            return 0;
        if (*s == 0)
            return 1;
        s++;
    }
}

enum SystemPathForm {
    SYSTEM_PATH_AS_GIVEN, // every '/' as '\'
    SYSTEM_PATH_DRIVE,    // "\\?\" before "Q:\..."
    SYSTEM_PATH_UNC,      // "\\?\UNC\" in place of the "\\" of "\\server\share..."
};

static SystemPathForm system_path_form(const qd_wchar* root)
{
    if (has_long_prefix(root))
        return SYSTEM_PATH_AS_GIVEN;
    if (is_drive_letter(root[0]) && root[1] == ':') {
        if (root[2] == 0)
            return SYSTEM_PATH_DRIVE;
        return is_separator_unit(root[2]) && segments_are_plain(root + 3) ? SYSTEM_PATH_DRIVE
                                                                          : SYSTEM_PATH_AS_GIVEN;
    }
    // "\\server\share...": not "\\.\" or "\\?\" (device paths), and a share
    // after the server.
    if (is_separator_unit(root[0]) && is_separator_unit(root[1]) && root[2] != '.' &&
        root[2] != '?' && segments_are_plain(root + 2)) {
        size_t separators = 0;
        for (const qd_wchar* s = root + 2; *s != 0; s++)
            separators += is_separator_unit(*s) ? 1 : 0;
        return separators >= 1 ? SYSTEM_PATH_UNC : SYSTEM_PATH_AS_GIVEN;
    }
    return SYSTEM_PATH_AS_GIVEN;
}

static const qd_wchar DRIVE_LONG_PREFIX[] = {'\\', '\\', '?', '\\', 0};
static const qd_wchar UNC_LONG_PREFIX[] = {'\\', '\\', '?', '\\', 'U', 'N', 'C', '\\', 0};

const qd_wchar* wide_system_path(qd_wchar* out, const qd_wchar* root, const qd_wchar* path)
{
    size_t path_units = wide_len(path);
    if (path_units >= PATH_BUFFER_UNITS)
        return NULL;
    SystemPathForm form = system_path_form(root);
    const qd_wchar* prefix = form == SYSTEM_PATH_DRIVE ? DRIVE_LONG_PREFIX
                             : form == SYSTEM_PATH_UNC ? UNC_LONG_PREFIX
                                                       : NULL;
    // The UNC prefix takes the place of the path's two leading separators.
    size_t skipped = form == SYSTEM_PATH_UNC ? 2 : 0;
    size_t written = 0;
    if (prefix != NULL) {
        written = wide_len(prefix);
        memcpy(out, prefix, written * sizeof(qd_wchar));
    }
    for (size_t i = skipped; i <= path_units; i++)
        out[written++] = path[i] == '/' ? (qd_wchar)'\\' : path[i];
    return out;
}

size_t wide_volume_root_units(const qd_wchar* path)
{
    const qd_wchar* volume = path;
    size_t share_separators = 2; // "\\server\share\": the separators after the leading two
    if (has_long_prefix(path)) {
        volume = path + 4;
        if (fold_ascii_letter(volume[0]) == 'U' && fold_ascii_letter(volume[1]) == 'N' &&
            fold_ascii_letter(volume[2]) == 'C' && volume[3] == '\\') {
            volume += 4;
        } else {
            share_separators = 0;
        }
    } else if (!(is_separator_unit(path[0]) && is_separator_unit(path[1]))) {
        share_separators = 0;
    } else {
        volume = path + 2;
    }
    size_t offset = (size_t)(volume - path);
    if (share_separators == 0) {
        if (is_drive_letter(volume[0]) && volume[1] == ':' && is_separator_unit(volume[2]))
            return offset + 3;
        if (offset == 0 && is_separator_unit(path[0]))
            return 1;
        return 0;
    }
    size_t separators = 0;
    for (size_t i = 0; volume[i] != 0; i++) {
        if (is_separator_unit(volume[i]) && ++separators == share_separators)
            return offset + i + 1;
    }
    return 0;
}
