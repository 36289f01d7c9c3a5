// The POSIX start-up step writes the launcher's arguments as a Windows
// command line; the launcher's tail rule and then the layer's splitting in
// CreateProcessW must give the core program exactly those arguments.
#include <gtest/gtest.h>

#include "platform/command_line_tail.h"
#include "platform/platform.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_tree.h"

#ifndef _WIN32
#include "platform/posix/internal.h"

namespace {

std::vector<std::string> split(const qd_wchar* line)
{
    std::vector<qd_wchar> out(wide_len(line) + 1);
    size_t count = qd_split_command_line(line, out.data());
    std::vector<std::string> args;
    const qd_wchar* arg = out.data();
    for (size_t i = 0; i < count; i++) {
        args.push_back(from_wide(arg));
        arg += wide_len(arg) + 1;
    }
    return args;
}

// What the launcher hands the core program: its quoted path, one blank, the tail.
std::vector<std::string> core_arguments(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(&name[0]);
    std::vector<std::string> copies = args;
    for (std::string& arg : copies)
        argv.push_back(&arg[0]);
    LPWSTR line = qd_command_line_from_arguments((int)argv.size(), argv.data());
    EXPECT_NE(nullptr, line);
    if (line == nullptr)
        return {};
    WideString core_line = to_wide("\"/opt/Quillarden/QuillardenCore.exe\" ") + command_line_tail(line);
    qd_free(line);
    return split(core_line.c_str());
}

struct RoundTripCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const RoundTripCase& c, std::ostream* out)
{
    *out << c.name;
}

const RoundTripCase kRoundTrips[] = {
    {"None", {}},
    {"Plain", {"--verify-only"}},
    {"SwitchThenMore", {"--verify-only", "x"}},
    {"Empty", {""}},
    {"EmptyBetween", {"a", "", "b"}},
    {"Blanks", {" ", "a b", " lead", "trail ", "  "}},
    {"TabsAndControlCodes", {"\t", "a\tb", "\x01start", "end\x1f", "\n"}},
    {"Quotes", {"\"", "a\"b", "\"\"", "\"a b\""}},
    {"Backslashes", {"\\", "a\\", "a\\\\", "\\\\server\\share", "C:\\Program Files\\"}},
    {"BackslashesBeforeQuotes", {"\\\"", "a\\\"b", "a\\\\\"b", "\\\\\\\"", "x\\\" y"}},
    {"NonAscii", {"\xc3\xa4\xc3\xb6", "\xe2\x82\xac 1", "\xf0\x9d\x84\x9e"}},
};

class CommandLineRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CommandLineRoundTrip, ArgumentsReachTheCoreProgramUnchanged)
{
    EXPECT_EQ(GetParam().args, core_arguments("/opt/Quillarden/Quillarden.exe", GetParam().args));
}

TEST_P(CommandLineRoundTrip, ProgramNameWithBlanksAndQuotesEndsWhereItShould)
{
    EXPECT_EQ(GetParam().args, core_arguments("/opt/my \"Quill\"arden/Quillarden.exe", GetParam().args));
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         CaseName());

TEST(CommandLineFromArguments, NoArgumentsGiveTheNameAlone)
{
    char name[] = "/opt/Q/Quillarden.exe";
    char* argv[] = {name};
    LPWSTR line = qd_command_line_from_arguments(1, argv);
    ASSERT_NE(nullptr, line);
    EXPECT_EQ("\"/opt/Q/Quillarden.exe\"", from_wide(line));
    EXPECT_EQ(0, command_line_tail(line)[0]);
    qd_free(line);
}

TEST(CommandLineFromArguments, RefusesAnArgumentThatIsNotUtf8)
{
    char name[] = "prog";
    char bad[] = "a\xff" "b";
    char* argv[] = {name, bad};
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, qd_command_line_from_arguments(2, argv));
    EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
}

TEST(CommandLine, GetCommandLineGivesTheLineSet)
{
    WCHAR line[] = u"\"prog\" a";
    qd_set_command_line(line);
    EXPECT_EQ(line, GetCommandLineW());
    qd_set_command_line(nullptr);
    ASSERT_NE(nullptr, GetCommandLineW());
    EXPECT_EQ(0, GetCommandLineW()[0]);
}

} // namespace
#else
TEST(CommandLineRoundTrip, ArgumentsReachTheCoreProgramUnchanged)
{
    GTEST_SKIP() << "a Windows program receives its raw command line; writing one from "
                    "arguments is the POSIX start-up step's job";
}
#endif
