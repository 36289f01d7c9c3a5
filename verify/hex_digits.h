// The one codec of the system's hexadecimal text: lower-case digits, two per
// byte, the high nibble first. Pure.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Decodes 2 * byte_count digits into bytes: 1, or 0 at the first character
// that is not 0-9 or a-f (upper-case A-F included), bytes then partly written.
int decode_hex_digits(const uint8_t* digits, size_t byte_count, uint8_t* bytes);
// Writes the 2 * byte_count digits of bytes into digits, without a terminator.
void encode_hex_digits(const uint8_t* bytes, size_t byte_count, char* digits);
