#include "tools/qd_release/hex_text.h"

void to_hex_into(const uint8_t* bytes, size_t length, char* out)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
}

std::string to_hex(const uint8_t* bytes, size_t length)
{
    std::string text(2 * length, '\0');
    to_hex_into(bytes, length, &text[0]);
    return text;
}

static int digit_value(char c, bool upper_case_too)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (upper_case_too && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool from_hex(const char* text, size_t text_length, uint8_t* out, size_t length,
              bool upper_case_too)
{
    if (text_length != 2 * length)
        return false;
    for (size_t i = 0; i < length; i++) {
        int high = digit_value(text[2 * i], upper_case_too);
        int low = digit_value(text[2 * i + 1], upper_case_too);
        if (high < 0 || low < 0)
            return false;
        out[i] = (uint8_t)(high << 4 | low);
    }
    return true;
}

bool from_hex(const std::string& text, uint8_t* out, size_t length, bool upper_case_too)
{
    return from_hex(text.data(), text.size(), out, length, upper_case_too);
}
