// The digest comparison, apart from the provider calls so that it builds and
// is tested wherever the provider is not at hand.
#include "verify/verify_internal.h"

int digests_equal(const uint8_t a[SHA256_DIGEST_BYTES], const uint8_t b[SHA256_DIGEST_BYTES])
{
    // Every byte is combined and nothing branches on the bytes, so the time
    // taken does not tell where two digests part.
    unsigned difference = 0;
    for (size_t i = 0; i < SHA256_DIGEST_BYTES; i++)
        difference |= (unsigned)(a[i] ^ b[i]);
    return (int)(1u & ((difference - 1u) >> 8));
}
