// Ed25519 verification (RFC 8032, SHA-512 inside), the only cryptographic
// primitive the system carries itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The sizes of every key and signature of the system: the release key, the
// signature file, the signature exports' and the release tool's keys.
static constexpr unsigned ED25519_PUBLIC_KEY_BYTES = 32;
static constexpr unsigned ED25519_SIGNATURE_BYTES = 64;

// 1 when signature is a valid signature of the message under public_key,
// else 0. Reads exactly ED25519_SIGNATURE_BYTES, ED25519_PUBLIC_KEY_BYTES and
// message_size bytes; keeps nothing.
int ed25519_signature_valid(const uint8_t signature[ED25519_SIGNATURE_BYTES],
                            const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                            const uint8_t* message, size_t message_size);
