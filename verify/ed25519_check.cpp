#include "verify/ed25519_check.h"

#include <sodium.h>

// libsodium's Ed25519 verification is portable C with no run-time CPU
// dispatch, so it needs no sodium_init(): nothing runs at load time and
// nothing is kept between calls (a test shows it in a fresh process).
int ed25519_signature_valid(const uint8_t signature[ED25519_SIGNATURE_BYTES],
                            const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                            const uint8_t* message, size_t message_size)
{
    return crypto_sign_ed25519_verify_detached(signature, message,
                                               (unsigned long long)message_size,
                                               public_key) == 0;
}
