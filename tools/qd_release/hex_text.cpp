// The tool's hexadecimal text over the system's one codec (verify's
// encode_hex_digits and decode_hex_digits), which knows lower-case digits
// only: key files may be written in capitals too, so digits are folded here
// first, in a small buffer that is wiped, since they may be a secret's.
#include "tools/qd_release/hex_text.h"

#include <sodium.h>

#include "verify/verify.h"

void to_hex_into(const uint8_t* bytes, size_t length, char* out)
{
    encode_hex_digits(bytes, length, out);
}

std::string to_hex(const uint8_t* bytes, size_t length)
{
    std::string text(2 * length, '0');
    encode_hex_digits(bytes, length, &text[0]);
    return text;
}

bool from_hex(const char* text, size_t text_length, uint8_t* out, size_t length,
              bool upper_case_too)
{
    if (text_length != 2 * length)
        return false;
    static const size_t CHUNK_BYTES = 32;
    uint8_t digits[2 * CHUNK_BYTES];
    bool decoded = true;
    for (size_t done = 0; decoded && done < length; done += CHUNK_BYTES) {
        size_t bytes = length - done < CHUNK_BYTES ? length - done : CHUNK_BYTES;
        for (size_t i = 0; i < 2 * bytes; i++) {
            char c = text[2 * done + i];
            if (upper_case_too && c >= 'A' && c <= 'F')
                c = (char)(c - 'A' + 'a');
            digits[i] = (uint8_t)c;
        }
        decoded = decode_hex_digits(digits, bytes, out + done) == 1;
    }
    sodium_memzero(digits, sizeof digits);
    return decoded;
}

bool from_hex(const std::string& text, uint8_t* out, size_t length, bool upper_case_too)
{
    return from_hex(text.data(), text.size(), out, length, upper_case_too);
}
