// Signing at test time, through libsodium: with the test key (whose public
// half the test builds trust) or with keys made on the spot.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct Ed25519KeyPair {
    uint8_t public_key[32];
    uint8_t secret_key[64];
};

// The repository's test key (tests/support/test_release_key.h).
Ed25519KeyPair test_release_key_pair();
// A fresh random key pair: "another key".
Ed25519KeyPair random_key_pair();

std::vector<uint8_t> sign_message(const Ed25519KeyPair& key, const uint8_t* message,
                                  size_t length);
std::vector<uint8_t> sign_message(const Ed25519KeyPair& key, const std::string& message);

// The tests' hexadecimal codec: libsodium's, deliberately not the
// verification's (decode_hex_digits), so that the digests and keys the tests
// write come from an implementation independent of the one under test.
// Decodes hex digits (either case); aborts the test program on bad input.
std::vector<uint8_t> decode_hex(const std::string& hex);
std::string encode_hex(const uint8_t* bytes, size_t length);
