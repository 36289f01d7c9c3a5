#include "tests/support/test_signing.h"

#include <sodium.h>
#include <stdlib.h>
#include <string.h>

#include "tests/support/test_release_key.h"

std::vector<uint8_t> decode_hex(const std::string& hex)
{
    // libsodium takes no null buffer, which an empty vector may have.
    if (hex.empty())
        return {};
    std::vector<uint8_t> out(hex.size() / 2);
    size_t length = 0;
    if (hex.size() % 2 != 0 ||
        sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), NULL, &length, NULL) != 0 ||
        length != out.size())
        abort();
    return out;
}

std::string encode_hex(const uint8_t* bytes, size_t length)
{
    std::string out(length * 2 + 1, '\0');
    sodium_bin2hex(&out[0], out.size(), bytes, length);
    out.resize(length * 2);
    return out;
}

Ed25519KeyPair test_release_key_pair()
{
    Ed25519KeyPair key;
    std::vector<uint8_t> seed = decode_hex(TEST_RELEASE_KEY_SEED_HEX);
    crypto_sign_ed25519_seed_keypair(key.public_key, key.secret_key, seed.data());
    return key;
}

Ed25519KeyPair random_key_pair()
{
    Ed25519KeyPair key;
    uint8_t seed[32];
    randombytes_buf(seed, sizeof seed);
    crypto_sign_ed25519_seed_keypair(key.public_key, key.secret_key, seed);
    return key;
}

std::vector<uint8_t> sign_message(const Ed25519KeyPair& key, const uint8_t* message,
                                  size_t length)
{
    std::vector<uint8_t> signature(crypto_sign_ed25519_BYTES);
    crypto_sign_ed25519_detached(signature.data(), NULL, message, length, key.secret_key);
    return signature;
}

std::vector<uint8_t> sign_message(const Ed25519KeyPair& key, const std::string& message)
{
    return sign_message(key, (const uint8_t*)message.data(), message.size());
}
