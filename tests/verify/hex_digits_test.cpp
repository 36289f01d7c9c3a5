// The hexadecimal codec of the manifest's digests and the tool's keys:
// lower-case digits only, high nibble first, checked against libsodium's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_signing.h"
#include "verify/verify.h"

namespace {

TEST(HexDigits, EncodesAndDecodesEveryByteAsLibsodiumDoes)
{
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)i;
    std::string digits(2 * bytes.size(), '?');
    encode_hex_digits(bytes.data(), bytes.size(), &digits[0]);
    EXPECT_EQ(digits, encode_hex(bytes.data(), bytes.size()));

    std::vector<uint8_t> decoded(bytes.size());
    ASSERT_EQ(decode_hex_digits((const uint8_t*)digits.data(), decoded.size(), decoded.data()), 1);
    EXPECT_EQ(decoded, bytes);
}

TEST(HexDigits, RefusesEveryCharacterButLowerCaseDigits)
{
    const std::string allowed = "0123456789abcdef";
    for (int c = 0; c < 256; c++) {
        SCOPED_TRACE(c);
        bool digit = allowed.find((char)c) != std::string::npos && c != 0;
        for (size_t place : {(size_t)0, (size_t)1, (size_t)5}) {
            std::string text = "a0b1c2";
            text[place] = (char)c;
            uint8_t out[3];
            EXPECT_EQ(decode_hex_digits((const uint8_t*)text.data(), 3, out), digit ? 1 : 0);
        }
    }
}

TEST(HexDigits, ReadsExactlyTwoDigitsPerByte)
{
    // What follows the digits (the manifest line's space) is never read.
    const std::string line = "ff00 not digits";
    std::vector<uint8_t> exact(line.begin(), line.begin() + 4);
    uint8_t out[2] = {0, 0};
    ASSERT_EQ(decode_hex_digits(exact.data(), 2, out), 1);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(decode_hex_digits((const uint8_t*)line.data(), 3, out), 0);
}

} // namespace
