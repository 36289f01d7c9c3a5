// The strict UTF-8/UTF-16 codec (platform/utf_codec.cpp): the POSIX layer's
// text calls rest on it, and the release tool takes it on both builds, so
// that its two builds accept and refuse the same text. The Windows
// deliverables convert through MultiByteToWideChar alone and do not link it.
#pragma once

#include <stddef.h>

#include "platform/wide_string.h"

enum QdUtf8Result { QD_UTF8_OK, QD_UTF8_INVALID, QD_UTF8_TOO_SMALL };

// Decodes len bytes (NUL bytes included, as U+0000). Refused as invalid:
// stray continuation bytes, overlong forms, encoded surrogates (ED A0..BF),
// code points above U+10FFFF and sequences cut short. *units receives the
// number of UTF-16 units of the whole input whenever it is valid; dst is
// written only when all of them fit into dst_units, and then completely.
QdUtf8Result qd_utf8_to_utf16(const char* src, size_t len, qd_wchar* dst, size_t dst_units,
                              size_t* units);
// Encodes the code point at s[*i] (one unit, or a surrogate pair) into out
// (room for 4 bytes) and moves *i past it. Returns the bytes written, or 0 for
// an unpaired surrogate, which has no UTF-8 form.
size_t qd_utf16_next_to_utf8(const qd_wchar* s, size_t* i, char out[4]);

