// MultiByteToWideChar as the system calls it: CP_UTF8, invalid input refused.
// The same table runs against Windows (under Wine) and the POSIX layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_tree.h"

namespace {

struct ConversionCase {
    const char* name;
    std::string bytes;
    std::vector<uint16_t> units; // empty: refused
};

void PrintTo(const ConversionCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<uint16_t> REFUSED;

int convert(const std::string& bytes, int source_bytes, qd_wchar* dest, int dest_units)
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), source_bytes, dest,
                               dest_units);
}

class Utf8Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Utf8Conversion, MeasuringAndConvertingAgree)
{
    const ConversionCase& c = GetParam();
    int length = (int)c.bytes.size();
    SetLastError(0);
    int measured = convert(c.bytes, length, nullptr, 0);
    // Room for more than any replacement could take: a refusal is never for lack of room.
    std::vector<qd_wchar> out(c.bytes.size() + c.units.size() + 8, (qd_wchar)0xAAAA);
    if (c.units.empty()) {
        EXPECT_EQ(0, measured);
        EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
        SetLastError(0);
        EXPECT_EQ(0, convert(c.bytes, length, out.data(), (int)out.size()));
        EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
        return;
    }
    EXPECT_EQ((int)c.units.size(), measured);
    ASSERT_EQ((int)c.units.size(), convert(c.bytes, length, out.data(), (int)c.units.size()));
    for (size_t i = 0; i < c.units.size(); i++)
        EXPECT_EQ(c.units[i], (uint16_t)out[i]) << "unit " << i;
    EXPECT_EQ(0xAAAA, (uint16_t)out[c.units.size()]) << "wrote past the converted units";

    // One unit short (0 would measure). Windows (Wine) fills a buffer that ends
    // inside a surrogate pair with its first half; that case has a test of its own.
    bool ends_in_pair = c.units.back() >= 0xDC00 && c.units.back() <= 0xDFFF;
    if (c.units.size() >= 2 && !ends_in_pair) {
        SetLastError(0);
        EXPECT_EQ(0, convert(c.bytes, length, out.data(), (int)c.units.size() - 1));
        EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Conversion,
    ::testing::Values(
        ConversionCase{"ascii", "abc", {'a', 'b', 'c'}},
        ConversionCase{"two_bytes", "\xC3\xA9", {0x00E9}},
        ConversionCase{"smallest_two_bytes", "\xC2\x80", {0x0080}},
        ConversionCase{"three_bytes", "\xE2\x82\xAC", {0x20AC}},
        ConversionCase{"smallest_three_bytes", "\xE0\xA0\x80", {0x0800}},
        ConversionCase{"last_before_surrogates", "\xED\x9F\xBF", {0xD7FF}},
        ConversionCase{"first_after_surrogates", "\xEE\x80\x80", {0xE000}},
        ConversionCase{"noncharacter_fffe", "\xEF\xBF\xBE", {0xFFFE}},
        ConversionCase{"four_bytes_as_pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        ConversionCase{"smallest_four_bytes", "\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        ConversionCase{"largest_code_point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        ConversionCase{"embedded_nul", std::string("a\0b", 3), {'a', 0, 'b'}},
        ConversionCase{"only_nul", std::string("\0", 1), {0}},
        ConversionCase{"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
                       {'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 'z'}},
        ConversionCase{"overlong_two_bytes", "\xC0\xAF", REFUSED},
        ConversionCase{"overlong_nul", "\xC0\x80", REFUSED},
        ConversionCase{"overlong_c1", "\xC1\xBF", REFUSED},
        ConversionCase{"overlong_three_bytes", "\xE0\x80\xAF", REFUSED},
        ConversionCase{"overlong_three_bytes_top", "\xE0\x9F\xBF", REFUSED},
        ConversionCase{"overlong_four_bytes", "\xF0\x80\x80\xAF", REFUSED},
        ConversionCase{"overlong_four_bytes_top", "\xF0\x8F\xBF\xBF", REFUSED},
        ConversionCase{"encoded_high_surrogate", "\xED\xA0\x80", REFUSED},
        ConversionCase{"encoded_low_surrogate", "\xED\xBF\xBF", REFUSED},
        ConversionCase{"encoded_surrogate_pair", "\xED\xA0\xBD\xED\xB8\x80", REFUSED},
        ConversionCase{"above_largest_code_point", "\xF4\x90\x80\x80", REFUSED},
        ConversionCase{"lead_byte_f5", "\xF5\x80\x80\x80", REFUSED},
        ConversionCase{"byte_ff", "\xFF", REFUSED},
        ConversionCase{"byte_fe", "a\xFE", REFUSED},
        ConversionCase{"stray_continuation", "\x80", REFUSED},
        ConversionCase{"continuation_after_ascii", "ab\xBF", REFUSED},
        ConversionCase{"extra_continuation", "\xC3\xA9\xA9", REFUSED},
        ConversionCase{"truncated_two_bytes", "\xC3", REFUSED},
        ConversionCase{"truncated_three_bytes", "\xE2\x82", REFUSED},
        ConversionCase{"truncated_four_bytes", "\xF0\x9F\x98", REFUSED},
        ConversionCase{"truncated_before_ascii", "\xE2\x82z", REFUSED},
        ConversionCase{"truncated_before_nul", std::string("\xE2\x82\0", 3), REFUSED},
        ConversionCase{"invalid_after_valid", "valid\xC0\xAFtail", REFUSED}), CaseName());

TEST(Utf8ConversionCall, NulTerminatedSourceCountsTheNul)
{
    const char* text = "caf\xC3\xA9";
    EXPECT_EQ(5, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0));
    qd_wchar out[5];
    ASSERT_EQ(5, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, 5));
    EXPECT_EQ(0x00E9, (uint16_t)out[3]);
    EXPECT_EQ(0, (uint16_t)out[4]);
    // Everything after the NUL is ignored.
    EXPECT_EQ(2, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\0\xFF", -1, nullptr, 0));
}

struct RefusedCall {
    const char* name;
    const char* source;
    int source_bytes;
    bool with_dest;
    int dest_units;
    DWORD error;
    const char* unlike_windows; // why Windows (Wine) answers otherwise, or null
};

void PrintTo(const RefusedCall& c, std::ostream* os)
{
    *os << c.name;
}

class Utf8ConversionRefused : public ::testing::TestWithParam<RefusedCall> {};

TEST_P(Utf8ConversionRefused, ReturnsZeroWithItsError)
{
    const RefusedCall& c = GetParam();
    if (c.unlike_windows != nullptr && running_on_windows())
        GTEST_SKIP() << c.unlike_windows;
    qd_wchar out[8] = {};
    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.source, c.source_bytes,
                                     c.with_dest ? out : nullptr, c.dest_units));
    EXPECT_EQ(c.error, GetLastError());
}

const char* const SPLITS_PAIRS = "Wine writes the first half of a pair that does not fit";

INSTANTIATE_TEST_SUITE_P(
    Calls, Utf8ConversionRefused,
    ::testing::Values(
        RefusedCall{"empty_measured", "", 0, false, 0, ERROR_INVALID_PARAMETER, nullptr},
        RefusedCall{"empty_converted", "", 0, true, 8, ERROR_INVALID_PARAMETER, nullptr},
        RefusedCall{"null_source", nullptr, 3, true, 8, ERROR_INVALID_PARAMETER, nullptr},
        RefusedCall{"null_destination_with_size", "abc", 3, false, 8, ERROR_INVALID_PARAMETER,
                    nullptr},
        RefusedCall{"negative_destination_size", "abc", 3, true, -1, ERROR_INVALID_PARAMETER,
                    nullptr},
        RefusedCall{"source_size_below_minus_one", "abc", -2, true, 8, ERROR_INVALID_PARAMETER,
                    "Wine takes every negative size for a NUL-terminated source"},
        RefusedCall{"nul_terminated_one_short", "abc", -1, true, 3, ERROR_INSUFFICIENT_BUFFER,
                    nullptr},
        RefusedCall{"pair_after_the_last_unit", "a\xF0\x9F\x98\x80", 5, true, 2,
                    ERROR_INSUFFICIENT_BUFFER, SPLITS_PAIRS},
        RefusedCall{"pair_into_one_unit", "\xF0\x9F\x98\x80", 4, true, 1,
                    ERROR_INSUFFICIENT_BUFFER, SPLITS_PAIRS}), CaseName());

} // namespace
