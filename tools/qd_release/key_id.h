// The key id: a short fingerprint that tells public keys apart at a glance.
// It is the first 8 bytes of BLAKE2b-256 (libsodium's crypto_generichash with
// its default 32-byte output, no key) of the 32 bytes of the public key,
// written as 16 lower-case hexadecimal digits. With coreutils:
//   xxd -r -p NAME.pub | b2sum -l 256 | cut -c 1-16
// It names a key; it does not authenticate one: compare the whole key where
// that matters.
#pragma once

#include <stdint.h>

#include <string>

#include "verify/ed25519_check.h"

std::string key_id(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES]);
