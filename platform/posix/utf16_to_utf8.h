// UTF-16 strings as the UTF-8 strings POSIX calls take: paths (which
// wide_path_to_utf8 also rewrites) and the process calls' arguments,
// environment and message text (which nothing rewrites).
#pragma once

#include <stddef.h>

#include "platform/platform.h"

// Encodes the code point at s[*i] (one unit, or a surrogate pair) into out
// (room for 4 bytes) and moves *i past it. Returns the bytes written, or 0 for
// an unpaired surrogate, which has no UTF-8 form.
size_t qd_utf16_next_to_utf8(LPCWSTR s, size_t* i, char out[4]);

// A qd_calloc'd UTF-8 copy of s that qd_free releases, or null with the last
// error set: ERROR_NO_UNICODE_TRANSLATION for an unpaired surrogate,
// ERROR_NOT_ENOUGH_MEMORY.
char* qd_utf16_to_utf8_dup(LPCWSTR s);
