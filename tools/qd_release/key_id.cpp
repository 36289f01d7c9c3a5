/*
 * Names a public key by the start of its unkeyed BLAKE2b hash, written as hexadecimal text by
 * to_hex.
 */
#include "tools/qd_release/key_id.h"

#include <sodium.h>

#include "tools/qd_release/hex_text.h"

static constexpr size_t KEY_ID_BYTES = 8;

std::string key_id(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES])
{
    uint8_t digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, public_key, 32, NULL, 0);
    return to_hex(digest, KEY_ID_BYTES);
}
