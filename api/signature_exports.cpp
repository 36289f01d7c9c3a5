#include "verify/ed25519_check.h"
#include "api/exports.h"
#include "api/signature_rule.h"
#include "verify/release_public_key.h"

#include <string.h>

int signature_is_valid(const uint8_t* message, uint64_t message_len, const uint8_t* signature,
                       uint64_t signature_len, const uint8_t public_key[32])
{
    if (message_len > MAX_SIGNED_MESSAGE_BYTES)
        return 0;
    if (message == NULL || signature == NULL)
        return 0;
    if (signature_len != ED25519_SIGNATURE_BYTES)
        return 0;
    return ed25519_signature_valid(signature, public_key, message, (size_t)message_len);
}

extern "C" {

int qd_security_abi(void)
{
    return 1;
}

void qd_get_public_key(uint8_t* out)
{
    if (out != NULL)
        memcpy(out, RELEASE_PUBLIC_KEY, ED25519_PUBLIC_KEY_BYTES);
}

int qd_verify_signature(const uint8_t* message, uint64_t message_len,
                        const uint8_t* signature, uint64_t signature_len)
{
    return signature_is_valid(message, message_len, signature, signature_len, RELEASE_PUBLIC_KEY);
}

int verify_execution_permit(const uint8_t* message, uint64_t message_len,
                            const uint8_t* signature, uint64_t signature_len)
{
    return signature_is_valid(message, message_len, signature, signature_len, RELEASE_PUBLIC_KEY);
}

int verify_order_ticket(const uint8_t* message, uint64_t message_len,
                        const uint8_t* signature, uint64_t signature_len)
{
    return signature_is_valid(message, message_len, signature, signature_len, RELEASE_PUBLIC_KEY);
}
}
