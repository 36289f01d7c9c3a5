// Ed25519 verification (RFC 8032, SHA-512 inside), the only cryptographic
// primitive the system carries itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

static constexpr unsigned ED25519_SIGNATURE_BYTES = 64;

// 1 when signature is a valid signature of the message under public_key,
// else 0. Reads exactly 64, 32 and message_size bytes; keeps nothing.
int ed25519_signature_valid(const uint8_t signature[ED25519_SIGNATURE_BYTES],
                            const uint8_t public_key[32], const uint8_t* message,
                            size_t message_size);
