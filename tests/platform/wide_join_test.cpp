// wide_join_path, the one join of "head + '\' + tail" in the system: the
// bound on both lengths together, and nothing written when it does not fit.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/temp_tree.h"

namespace {

WideString units_of(char c, size_t count)
{
    return WideString(count, (qd_wchar)c);
}

TEST(WideJoinPath, JoinsWithOneBackslashAndNothingElse)
{
    qd_wchar out[PATH_BUFFER_UNITS];
    ASSERT_EQ(wide_join_path(out, QD_W("C:\\root"), QD_W("a/b.txt")), 1);
    EXPECT_TRUE(WideString(out) == WideString(QD_W("C:\\root\\a/b.txt")));
    // Neither part is normalised: separators and dots stay as given.
    ASSERT_EQ(wide_join_path(out, QD_W("/r/"), QD_W("./x\\")), 1);
    EXPECT_TRUE(WideString(out) == WideString(QD_W("/r/\\./x\\")));
    ASSERT_EQ(wide_join_path(out, QD_W(""), QD_W("")), 1);
    EXPECT_TRUE(WideString(out) == WideString(QD_W("\\")));
}

TEST(WideJoinPath, BoundsBothLengthsTogether)
{
    struct Split {
        size_t head;
        size_t tail;
        bool fits;
    };
    const Split splits[] = {
        {MAX_JOINED_UNITS, 0, true},          {0, MAX_JOINED_UNITS, true},
        {4000, 93, true},                     {1, 4092, true},
        {MAX_JOINED_UNITS + 1, 0, false},     {0, MAX_JOINED_UNITS + 1, false},
        {4000, 94, false},                    {2047, 2047, false},
    };
    for (const Split& split : splits) {
        SCOPED_TRACE(std::to_string(split.head) + " + " + std::to_string(split.tail));
        WideString head = units_of('h', split.head);
        WideString tail = units_of('t', split.tail);
        qd_wchar out[PATH_BUFFER_UNITS];
        out[0] = 'x';
        out[1] = 0;
        ASSERT_EQ(wide_join_path(out, head.c_str(), tail.c_str()), split.fits ? 1 : 0);
        // A refused join writes nothing; with the backslash and the
        // terminator a joined path fills at most 4095 units of the buffer.
        WideString expected = split.fits ? head + QD_W("\\") + tail : WideString(QD_W("x"));
        EXPECT_TRUE(WideString(out) == expected);
        EXPECT_LE(wide_len(out) + 1, PATH_BUFFER_UNITS - 1);
    }
}

TEST(FoldAsciiLetter, FoldsTheTwentySixLettersOnly)
{
    for (unsigned c = 0; c < 0x10000; c++) {
        unsigned expected = (c >= 'a' && c <= 'z') ? c - 32 : c;
        ASSERT_EQ(fold_ascii_letter(c), expected) << c;
    }
}

} // namespace
