// UTF-16 string helpers, the same on every target.
//
// The C runtime's wide functions are 32 bits wide on Linux, so the system
// carries its own for its UTF-16 strings. None of them allocates except
// wide_dup; none of them checks a destination's size: callers test their
// fixed limits before they copy or append.
#pragma once

#include <stddef.h>

#ifdef _WIN32
typedef wchar_t qd_wchar;
#else
typedef char16_t qd_wchar;
#endif

size_t wide_len(const qd_wchar* s);
// Copies s with its terminator to dst.
void wide_copy(qd_wchar* dst, const qd_wchar* s);
// Appends s with its terminator to the string in dst.
void wide_append(qd_wchar* dst, const qd_wchar* s);
// 1 when every code unit is equal, else 0.
int wide_equal(const qd_wchar* a, const qd_wchar* b);
// A code unit with the ASCII letters a-z folded to A-Z; every other unit as it is.
qd_wchar wide_fold_ascii(qd_wchar c);
// The path comparison: 1 when equal after folding the ASCII letters a-z to
// A-Z; every other code unit (non-ASCII letters, '/' and '\') equals only
// itself. Every case-insensitive lookup of the system uses this function.
int wide_equal_ascii_fold(const qd_wchar* a, const qd_wchar* b);
// A heap copy (qd_free releases it), or null when memory is out.
qd_wchar* wide_dup(const qd_wchar* s);
// The last occurrence of c in s, or null.
qd_wchar* wide_rchr(qd_wchar* s, qd_wchar c);
// 1 when path is a drive and nothing more: an ASCII letter and a colon, "Q:".
// Windows reads such a path as that drive's current directory; the drive's
// root directory is "Q:\" with its backslash.
int wide_is_bare_drive(const qd_wchar* path);
