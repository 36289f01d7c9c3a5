#include "tools/qd_release/key_files.h"

#include <sodium.h>

#include "tools/qd_release/file_io.h"
#include "verify/verify.h"

static const char SECRET_KEY_HEADER[] = "QUILLARDEN-RELEASE-SECRET-KEY-1\n";
static constexpr size_t KEY_FILE_LIMIT = 4096;

std::string hex_text(const uint8_t* bytes, size_t length)
{
    std::string text(2 * length, '0');
    encode_hex_digits(bytes, length, &text[0]);
    return text;
}

bool hex_bytes(const std::string& text, uint8_t* out, size_t length, bool upper_case_too)
{
    if (text.size() != 2 * length)
        return false;
    std::string digits = text;
    for (char& c : digits) {
        if (upper_case_too && c >= 'A' && c <= 'F')
            c = (char)(c - 'A' + 'a');
    }
    int decoded = decode_hex_digits((const uint8_t*)digits.data(), length, out);
    sodium_memzero(&digits[0], digits.size());
    return decoded == 1;
}

std::string secret_key_text(const uint8_t seed[KEY_SEED_BYTES])
{
    return SECRET_KEY_HEADER + hex_text(seed, KEY_SEED_BYTES) + "\n";
}

std::string public_key_text(const uint8_t public_key[PUBLIC_KEY_BYTES])
{
    return hex_text(public_key, PUBLIC_KEY_BYTES) + "\n";
}

bool read_secret_key(const std::string& path, uint8_t seed[KEY_SEED_BYTES], std::string* why)
{
    std::string text;
    if (!read_small_file(path, KEY_FILE_LIMIT, &text, why))
        return false;
    std::string header = SECRET_KEY_HEADER;
    bool ok = text.size() == header.size() + 2 * KEY_SEED_BYTES + 1 &&
              text.compare(0, header.size(), header) == 0 && text.back() == '\n' &&
              hex_bytes(text.substr(header.size(), 2 * KEY_SEED_BYTES), seed, KEY_SEED_BYTES,
                       false);
    sodium_memzero(&text[0], text.size());
    if (!ok)
        *why = path + " is not a qd-release secret key (made by 'qd-release keygen')";
    return ok;
}

bool read_public_key(const std::string& argument, uint8_t public_key[PUBLIC_KEY_BYTES],
                     std::string* why)
{
    if (hex_bytes(argument, public_key, PUBLIC_KEY_BYTES, true))
        return true;
    std::string text;
    if (!read_small_file(argument, KEY_FILE_LIMIT, &text, why)) {
        *why = "the public key is neither " + std::to_string(2 * PUBLIC_KEY_BYTES) +
               " hexadecimal digits nor a readable file: " + *why;
        return false;
    }
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!hex_bytes(text, public_key, PUBLIC_KEY_BYTES, true)) {
        *why = argument + " does not hold a public key (" + std::to_string(2 * PUBLIC_KEY_BYTES) +
               " hexadecimal digits)";
        return false;
    }
    return true;
}
