#include <gtest/gtest.h>

#include "platform/command_line_tail.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_tree.h"

namespace {

struct TailCase {
    const char* name;
    const char* line; // UTF-8
    const char* tail;
};

const TailCase kTailCases[] = {
    {"PlainNameOneArgument", "Quillarden.exe --verify-only", "--verify-only"},
    {"QuotedNameWithBlanks", "\"C:\\Program Files\\Quillarden\\Quillarden.exe\" --verify-only",
     "--verify-only"},
    {"QuotedNameAlone", "\"C:\\Program Files\\Q.exe\"", ""},
    {"QuoteClosesInsideTheName", "\"a b\"c d", "d"},
    {"QuoteOpensInsideTheName", "a\"b c\"d e", "e"},
    {"DoubledQuotesToggleTwice", "\"a\"\"b c\" d", "d"},
    {"UnterminatedQuoteTakesTheLine", "\"a b c", ""},
    {"TabsAfterTheName", "prog\t\targ", "arg"},
    {"EveryControlCodeAfterTheName", "prog \x01\x02\x1f\x20\x09\x0a\x0d arg", "arg"},
    {"ControlCodeEndsTheName", "prog\x01" "arg", "arg"},
    {"ControlCodeInsideQuotesBelongsToTheName", "\"pr\x01og\tx\" arg", "arg"},
    {"CodesAbove32AreNoBlanks", "prog\x21\x7f" "arg next", "next"},
    {"NoBreakSpaceIsNoBlank", "prog\xc2\xa0x next", "next"},
    {"IdeographicSpaceIsNoBlank", "prog\xe3\x80\x80x next", "next"},
    {"InnerAndTrailingBlanksKept", "prog   a  b \t ", "a  b \t "},
    {"QuotesInTheTailKept", "prog \"a b\"  \"c\" ", "\"a b\"  \"c\" "},
    {"NameOnly", "prog", ""},
    {"NameAndBlanksOnly", "prog  \t ", ""},
    {"LeadingBlankMeansAnEmptyName", "  lead x", "lead x"},
    {"EmptyLine", "", ""},
};

void PrintTo(const TailCase& c, std::ostream* out)
{
    *out << c.name;
}

class CommandLineTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandLineTail, IsTheLineAfterItsProgramName)
{
    const WideString line = to_wide(GetParam().line);
    const WideString expected = to_wide(GetParam().tail);
    const qd_wchar* tail = command_line_tail(line.c_str());
    EXPECT_EQ(GetParam().tail, from_wide(tail));
    // Always a suffix of the line itself, never a copy.
    EXPECT_EQ(line.c_str() + (line.size() - expected.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTail, ::testing::ValuesIn(kTailCases), CaseName());

TEST(CommandLineTailWithoutLine, IsEmpty)
{
    const qd_wchar* tail = command_line_tail(nullptr);
    ASSERT_NE(nullptr, tail);
    EXPECT_EQ(0, tail[0]);
}

} // namespace
