// Hexadecimal text of keys and digests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Lower-case digits, two per byte, high nibble first.
std::string to_hex(const uint8_t* bytes, size_t length);
// The same into out, which has room for 2 * length characters (no terminator),
// for secrets that must not pass through a string.
void to_hex_into(const uint8_t* bytes, size_t length, char* out);
// Decodes exactly 2 * length digits into out. Digits a-f only, unless
// upper_case_too allows A-F as well.
bool from_hex(const std::string& text, uint8_t* out, size_t length, bool upper_case_too);
bool from_hex(const char* text, size_t text_length, uint8_t* out, size_t length,
              bool upper_case_too);
