// The digest comparison on its own: every byte and every bit counts.
#include <gtest/gtest.h>

#include "tests/support/digest_vectors.h"
#include "verify/verify_internal.h"

TEST(DigestsEqual, EqualDigestsMatch)
{
    Digest a = digest_from_hex(SHA256_EMPTY);
    Digest b = a;
    EXPECT_EQ(digests_equal(a.data(), b.data()), 1);
    Digest zero{};
    Digest zero_too{};
    EXPECT_EQ(digests_equal(zero.data(), zero_too.data()), 1);
}

TEST(DigestsEqual, EveryBitOfEveryByteCounts)
{
    const Digest base = digest_from_hex(PATTERN_DIGESTS[0].sha256);
    for (size_t byte = 0; byte < SHA256_DIGEST_BYTES; byte++) {
        for (int bit = 0; bit < 8; bit++) {
            SCOPED_TRACE("byte " + std::to_string(byte) + ", bit " + std::to_string(bit));
            Digest other = base;
            other[byte] ^= (uint8_t)(1u << bit);
            EXPECT_EQ(digests_equal(base.data(), other.data()), 0);
            EXPECT_EQ(digests_equal(other.data(), base.data()), 0);
        }
    }
}

TEST(DigestsEqual, DifferencesThatCancelInASumStillDiffer)
{
    Digest a{};
    Digest b{};
    a[0] = 1;
    b[1] = 1; // the same sum of bytes, and the same XOR of all bytes
    EXPECT_EQ(digests_equal(a.data(), b.data()), 0);
    Digest all_ones;
    all_ones.fill(0xFF);
    Digest all_zero{};
    EXPECT_EQ(digests_equal(all_ones.data(), all_zero.data()), 0);
}
