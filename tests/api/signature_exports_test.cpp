#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "api/exports.h"
#include "api/signature_rule.h"
#include "verify/release_public_key.h"
#include "tests/support/case_name.h"
#include "tests/support/test_signing.h"

namespace {

typedef int (*SignatureCheck)(const uint8_t*, uint64_t, const uint8_t*, uint64_t);

// The three checks apply one rule: every row must give the same answer from each.
int agreed_result(const uint8_t* message, uint64_t message_len, const uint8_t* signature,
                  uint64_t signature_len)
{
    static const SignatureCheck checks[] = {qd_verify_signature, verify_execution_permit,
                                            verify_order_ticket};
    int first = checks[0](message, message_len, signature, signature_len);
    for (SignatureCheck check : checks) {
        if (check(message, message_len, signature, signature_len) != first)
            return -1;
    }
    return first;
}

std::vector<uint8_t> patterned(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = (uint8_t)(i * 131u + 7u);
    return bytes;
}

TEST(SignatureExports, BuildTrustsTheTestKey)
{
    Ed25519KeyPair key = test_release_key_pair();
    ASSERT_EQ(0, memcmp(key.public_key, RELEASE_PUBLIC_KEY, 32))
        << "the tests sign with the test key; build them without QD_RELEASE_PUBLIC_KEY";
}

struct SizeCase {
    const char* name;
    size_t size;
    int expected;
};

class MessageSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MessageSize, ValidSignatureOfMessage)
{
    const SizeCase& c = GetParam();
    std::vector<uint8_t> message = patterned(c.size);
    // A vector of size 0 may have no storage; the empty message still needs a real pointer.
    uint8_t empty = 0;
    const uint8_t* data = c.size == 0 ? &empty : message.data();
    std::vector<uint8_t> signature = sign_message(test_release_key_pair(), data, c.size);
    EXPECT_EQ(c.expected, agreed_result(data, c.size, signature.data(), signature.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, MessageSize,
    ::testing::Values(SizeCase{"empty", 0, 1}, SizeCase{"one_byte", 1, 1},
                      SizeCase{"exactly_2MiB", 2097152, 1},
                      SizeCase{"one_past_2MiB", 2097153, 0}),
    CaseName());

TEST(SignatureExports, OverLimitIsRefusedWithoutReadingTheBuffers)
{
    // Pointers that would fault if read: the bound is tested first.
    const uint8_t* bogus = (const uint8_t*)(uintptr_t)0x10;
    EXPECT_EQ(0, agreed_result(bogus, MAX_SIGNED_MESSAGE_BYTES + 1, bogus, 64));
    EXPECT_EQ(0, agreed_result(bogus, UINT64_MAX, bogus, 64));
    EXPECT_EQ(0, agreed_result(bogus, 10, bogus, 63));
}

TEST(SignatureExports, NullMessageIsRefusedWhateverItsLength)
{
    std::vector<uint8_t> signature = sign_message(test_release_key_pair(), nullptr, 0);
    for (uint64_t length : {0ull, 1ull, 64ull})
        EXPECT_EQ(0, agreed_result(nullptr, length, signature.data(), 64)) << length;
}

TEST(SignatureExports, SignatureLengthAndNull)
{
    std::vector<uint8_t> message = patterned(100);
    std::vector<uint8_t> signature = sign_message(test_release_key_pair(), message.data(), 100);
    signature.resize(65, 0);
    EXPECT_EQ(1, agreed_result(message.data(), 100, signature.data(), 64));
    for (uint64_t length : {0ull, 63ull, 65ull})
        EXPECT_EQ(0, agreed_result(message.data(), 100, signature.data(), length)) << length;
    EXPECT_EQ(0, agreed_result(message.data(), 100, nullptr, 64));
}

TEST(SignatureExports, AnotherKeyIsRefused)
{
    std::vector<uint8_t> message = patterned(100);
    std::vector<uint8_t> signature = sign_message(random_key_pair(), message.data(), 100);
    EXPECT_EQ(0, agreed_result(message.data(), 100, signature.data(), 64));
}

TEST(SignatureExports, AnySingleBitFlipIsRefused)
{
    const size_t size = 1000;
    std::vector<uint8_t> message = patterned(size);
    const std::vector<uint8_t> signature =
        sign_message(test_release_key_pair(), message.data(), size);
    ASSERT_EQ(1, agreed_result(message.data(), size, signature.data(), 64));

    for (size_t byte : {(size_t)0, (size_t)1, size / 3, size / 2, size - 2, size - 1}) {
        for (int bit : {0, 3, 7}) {
            std::vector<uint8_t> flipped = message;
            flipped[byte] ^= (uint8_t)(1u << bit);
            EXPECT_EQ(0, agreed_result(flipped.data(), size, signature.data(), 64))
                << "message byte " << byte << " bit " << bit;
        }
    }
    for (size_t byte : {(size_t)0, (size_t)1, (size_t)31, (size_t)32, (size_t)50, (size_t)63}) {
        for (int bit : {0, 4, 7}) {
            std::vector<uint8_t> flipped = signature;
            flipped[byte] ^= (uint8_t)(1u << bit);
            EXPECT_EQ(0, agreed_result(message.data(), size, flipped.data(), 64))
                << "signature byte " << byte << " bit " << bit;
        }
    }
}

// The exports' rule, given another key: the same bounds, that key's signatures
// and no other's. The exports are the rule under the compiled-in key.
TEST(SignatureRule, TakesTheKeyItChecksAgainst)
{
    const Ed25519KeyPair other = random_key_pair();
    std::vector<uint8_t> message = patterned(100);
    const std::vector<uint8_t> by_other = sign_message(other, message.data(), 100);
    const std::vector<uint8_t> by_release = sign_message(test_release_key_pair(), message.data(), 100);
    EXPECT_EQ(1, signature_is_valid(message.data(), 100, by_other.data(), 64, other.public_key));
    EXPECT_EQ(0, signature_is_valid(message.data(), 100, by_release.data(), 64, other.public_key));
    EXPECT_EQ(1, signature_is_valid(message.data(), 100, by_release.data(), 64, RELEASE_PUBLIC_KEY));
    EXPECT_EQ(agreed_result(message.data(), 100, by_other.data(), 64),
              signature_is_valid(message.data(), 100, by_other.data(), 64, RELEASE_PUBLIC_KEY));

    const uint8_t* bogus = (const uint8_t*)(uintptr_t)0x10;
    EXPECT_EQ(0, signature_is_valid(bogus, MAX_SIGNED_MESSAGE_BYTES + 1, bogus, 64, other.public_key));
    EXPECT_EQ(0, signature_is_valid(nullptr, 0, by_other.data(), 64, other.public_key));
    EXPECT_EQ(0, signature_is_valid(message.data(), 100, nullptr, 64, other.public_key));
    EXPECT_EQ(0, signature_is_valid(message.data(), 100, by_other.data(), 63, other.public_key));
}

TEST(PublicKeyExport, NullDoesNothing)
{
    qd_get_public_key(nullptr);
}

TEST(PublicKeyExport, WritesExactly32BytesOfTheKeyTheChecksUse)
{
    uint8_t buffer[1 + 32 + 16];
    memset(buffer, 0xA5, sizeof buffer);
    qd_get_public_key(buffer + 1); // no alignment needed
    EXPECT_EQ(0, memcmp(buffer + 1, RELEASE_PUBLIC_KEY, 32));
    EXPECT_EQ(0xA5, buffer[0]);
    for (size_t i = 33; i < sizeof buffer; i++)
        EXPECT_EQ(0xA5, buffer[i]) << "guard byte " << i;

    // The key handed out is the key the checks trust.
    Ed25519KeyPair key = test_release_key_pair();
    EXPECT_EQ(0, memcmp(buffer + 1, key.public_key, 32));
}

TEST(SecurityAbi, IsOneBeforeAndAfterOtherCalls)
{
    EXPECT_EQ(1, qd_security_abi());
    uint8_t key[32];
    qd_get_public_key(key);
    EXPECT_EQ(0, qd_verify_signature(nullptr, 0, nullptr, 0));
    EXPECT_EQ(1, qd_security_abi());
}

} // namespace
