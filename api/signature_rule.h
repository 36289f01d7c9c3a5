// The one rule of the three signature exports, over a given public key: the
// exports apply it with RELEASE_PUBLIC_KEY, and qd-release verify-message
// with the key it is given, so both answer alike for the same key.
#pragma once

#include <stdint.h>

// 1 when signature (exactly 64 bytes) is a valid Ed25519 signature of the
// message (at most MAX_SIGNED_MESSAGE_BYTES, api/exports.h) under public_key
// (32 bytes), else 0. The bounds and null tests come first and read no
// buffer; a null message is refused, also with message_len 0.
int signature_is_valid(const uint8_t* message, uint64_t message_len, const uint8_t* signature,
                       uint64_t signature_len, const uint8_t public_key[32]);
