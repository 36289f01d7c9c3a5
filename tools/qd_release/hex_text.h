// Hexadecimal text of keys and digests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Lower-case digits, two per byte, high nibble first.
std::string to_hex(const uint8_t* bytes, size_t length);
// Decodes exactly 2 * length digits into out. Digits a-f only, unless
// upper_case_too allows A-F as well.
bool from_hex(const std::string& text, uint8_t* out, size_t length, bool upper_case_too);
