// Strict UTF-8 decoding into UTF-16, shared by MultiByteToWideChar and the
// directory listings: a name that is not valid UTF-8 has no faithful UTF-16
// form and is refused, never repaired.
#pragma once

#include <stddef.h>

#include "platform/platform.h"

enum QdUtf8Result { QD_UTF8_OK, QD_UTF8_INVALID, QD_UTF8_TOO_SMALL };

// Decodes len bytes (NUL bytes included, as U+0000). Refused as invalid:
// stray continuation bytes, overlong forms, encoded surrogates (ED A0..BF),
// code points above U+10FFFF and sequences cut short. *units receives the
// number of UTF-16 units of the whole input whenever it is valid; dst is
// written only when all of them fit into dst_units, and then completely.
QdUtf8Result qd_utf8_to_utf16(const char* src, size_t len, WCHAR* dst, size_t dst_units,
                              size_t* units);
