// The signature checks never call sodium_init(). This program never does
// either, so a correct answer here shows that Ed25519 verification needs no
// initialisation: nothing has to run at load time or be kept between calls.
#include <gtest/gtest.h>

#include "verify/ed25519_check.h"
#include "tests/support/test_signing.h"

namespace {

// RFC 8032, section 7.1, TEST 2 (a one-byte message).
const char* const RFC8032_PUBLIC_KEY =
    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const char* const RFC8032_SIGNATURE =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

TEST(Ed25519WithoutInit, VerifiesTheRfc8032Vector)
{
    std::vector<uint8_t> key = decode_hex(RFC8032_PUBLIC_KEY);
    std::vector<uint8_t> signature = decode_hex(RFC8032_SIGNATURE);
    const uint8_t message[1] = {0x72};
    EXPECT_EQ(1, ed25519_signature_valid(signature.data(), key.data(), message, 1));
    const uint8_t other[1] = {0x73};
    EXPECT_EQ(0, ed25519_signature_valid(signature.data(), key.data(), other, 1));
}

} // namespace
