#include "tools/qd_release/key_files.h"

#include <sodium.h>

#include "tools/qd_release/file_io.h"
#include "tools/qd_release/hex_text.h"

static const char SECRET_KEY_HEADER[] = "QUILLARDEN-RELEASE-SECRET-KEY-1\n";
static constexpr size_t KEY_FILE_LIMIT = 4096;

std::string secret_key_text(const uint8_t seed[KEY_SEED_BYTES])
{
    return SECRET_KEY_HEADER + to_hex(seed, KEY_SEED_BYTES) + "\n";
}

std::string public_key_text(const uint8_t public_key[PUBLIC_KEY_BYTES])
{
    return to_hex(public_key, PUBLIC_KEY_BYTES) + "\n";
}

bool read_secret_key(const std::string& path, uint8_t seed[KEY_SEED_BYTES], std::string* why)
{
    std::string text;
    if (!read_small_file(path, KEY_FILE_LIMIT, &text, why))
        return false;
    std::string header = SECRET_KEY_HEADER;
    bool ok = text.size() == header.size() + 2 * KEY_SEED_BYTES + 1 &&
              text.compare(0, header.size(), header) == 0 && text.back() == '\n' &&
              from_hex(text.substr(header.size(), 2 * KEY_SEED_BYTES), seed, KEY_SEED_BYTES,
                       false);
    sodium_memzero(&text[0], text.size());
    if (!ok)
        *why = path + " is not a qd-release secret key (made by 'qd-release keygen')";
    return ok;
}

bool read_public_key(const std::string& argument, uint8_t public_key[PUBLIC_KEY_BYTES],
                     std::string* why)
{
    if (from_hex(argument, public_key, PUBLIC_KEY_BYTES, true))
        return true;
    std::string text;
    if (!read_small_file(argument, KEY_FILE_LIMIT, &text, why)) {
        *why = "the public key is neither 64 hexadecimal digits nor a readable file: " + *why;
        return false;
    }
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!from_hex(text, public_key, PUBLIC_KEY_BYTES, true)) {
        *why = argument + " does not hold a public key (64 hexadecimal digits)";
        return false;
    }
    return true;
}
