// The POSIX layer's strict UTF-8/UTF-16 codec (platform/posix/text.cpp), for
// the layer's own text calls and for the POSIX programs above it (the release
// tool), which need it where the Windows API offers nothing to call; and the
// layer's one rule of which host paths have a Windows form, for whatever
// takes a host path from a POSIX caller (the library's export). On Windows
// the system converts through MultiByteToWideChar alone and every path is a
// Windows path; nothing there declares or links this.
#pragma once

#ifndef _WIN32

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

// 1 when host_path, a NUL-terminated host path in UTF-16, has a Windows
// form: the layer's calls, given it, reach the file it names on the host.
// Else 0. Those calls read a backslash as a separator, as a Windows path
// holds one, so a path whose names hold a backslash has none: ".../bs\x"
// would reach the directory x in ".../bs". Nor has UTF-16 that no UTF-8 host
// path turns into (an unpaired surrogate); a host path that is not valid
// UTF-8 has no UTF-16 form to begin with (qd_utf8_to_utf16 refuses it).
int qd_host_path_has_windows_form(const qd_wchar* host_path);

#endif
