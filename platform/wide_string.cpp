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
