#include "verify/hex_digits.h"

static const char HEX_DIGITS[] = "0123456789abcdef";

// -1 for anything but a lower-case digit: a digest written in capitals is
// refused, however right its value.
static int digit_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int decode_hex_digits(const uint8_t* digits, size_t byte_count, uint8_t* bytes)
{
    for (size_t i = 0; i < byte_count; i++) {
        int high = digit_value(digits[2 * i]);
        int low = digit_value(digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return 0;
        bytes[i] = (uint8_t)(high << 4 | low);
    }
    return 1;
}

void encode_hex_digits(const uint8_t* bytes, size_t byte_count, char* digits)
{
    for (size_t i = 0; i < byte_count; i++) {
        digits[2 * i] = HEX_DIGITS[bytes[i] >> 4];
        digits[2 * i + 1] = HEX_DIGITS[bytes[i] & 0x0F];
    }
}
