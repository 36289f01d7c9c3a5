// Strict UTF-8 to UTF-16, as the verification converts entry paths: any
// malformed, overlong or surrogate sequence, or a code point beyond U+10FFFF,
// is refused.
#pragma once

#include <string>

#include "platform/wide_string.h"

typedef std::basic_string<qd_wchar> Utf16;

bool utf8_to_utf16(const std::string& utf8, Utf16* out);
