// The process calls the launcher makes, against the core stand-in: the POSIX
// layer's on the POSIX build, Windows' own (under Wine) on the other, so the
// two are seen to agree wherever both can show a case. On the POSIX build the
// fault switch also fails the launcher's own wait (run_core_program).
#include <gtest/gtest.h>

#include <stdlib.h>

#include "platform/platform.h"
#include "tests/support/case_name.h"
#include "tests/support/program_runner.h"
#include "tests/support/stub_process.h"
#include "tests/support/open_handles.h"
#include "tests/support/settle_handles.h"
#include "tests/support/temp_tree.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/posix/fault_switch.h"
#endif

namespace fs = std::filesystem;

namespace {


// ---- Splitting the command line into the program's arguments --------------

struct SplitCase {
    const char* name;
    const char* tail;
    std::vector<std::string> args;
};

void PrintTo(const SplitCase& c, std::ostream* out)
{
    *out << c.name;
}

const SplitCase kSplitCases[] = {
    {"BlankSeparated", "a b c", {"a", "b", "c"}},
    {"RunsOfBlanksAndTabs", "  a \t  b\t", {"a", "b"}},
    {"QuotedBlanks", "\"a b\" c", {"a b", "c"}},
    {"QuotesInsideAWord", "a\"b c\"d e", {"ab cd", "e"}},
    {"EscapedQuote", "\\\"a", {"\"a"}},
    {"EvenBackslashesBeforeAQuote", "\\\\\"a b\"", {"\\a b"}},
    {"OddBackslashesBeforeAQuote", "\\\\\\\"a", {"\\\"a"}},
    {"BackslashesElsewhereLiteral", "a\\\\b c\\", {"a\\\\b", "c\\"}},
    {"BackslashBeforeClosingQuote", "\"a\\\\\" b", {"a\\", "b"}},
    {"EmptyQuoted", "\"\" \"\"", {"", ""}},
    {"QuotedTab", "\"a\tb\"", {"a\tb"}},
    {"UnterminatedQuote", "\"a b", {"a b"}},
    {"OtherControlCodesAreNoSeparators", "a\nb\x01" "c", {"a\nb\x01" "c"}},
    {"NonAscii", "\xc3\xa4 \xe2\x82\xac \xf0\x9d\x84\x9e", {"\xc3\xa4", "\xe2\x82\xac", "\xf0\x9d\x84\x9e"}},
    {"NoArguments", "", {}},
    {"BlanksOnly", "  \t ", {}},
};

class SplitCommandLine : public StubProcess, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheProgramItsArguments)
{
    std::string line = line_with_tail(GetParam().tail);
    EXPECT_EQ(0u, run(&line));
    StubReport stub_report = report();
    ASSERT_TRUE(stub_report.present);
    EXPECT_EQ(GetParam().args, stub_report.args);
}

INSTANTIATE_TEST_SUITE_P(Lines, SplitCommandLine, ::testing::ValuesIn(kSplitCases), CaseName());

TEST_F(StubProcess, ProgramNameIsSkippedWithItsQuotes)
{
    // Quotes toggle in the name and backslashes there are literal.
    std::string line = "\"" + wide_to_utf8(stub()) + "\"\"x y\" a";
    EXPECT_EQ(0u, run(&line));
    EXPECT_EQ(std::vector<std::string>{"a"}, report().args);
}

TEST_F(StubProcess, NoCommandLineGivesNoArguments)
{
    EXPECT_EQ(0u, run(nullptr));
    StubReport stub_report = report();
    ASSERT_TRUE(stub_report.present);
    EXPECT_TRUE(stub_report.args.empty());
}

// ---- What the program starts with --------------------------------------------

TEST_F(StubProcess, StartsInTheGivenDirectory)
{
    TempDir directory;
    std::string line = line_with_tail("");
    EXPECT_EQ(0u, run(&line, directory.root().c_str()));
    EXPECT_EQ(fs::canonical(directory.path()), fs::canonical(fs::u8path(report().cwd)));
}

TEST_F(StubProcess, InheritsTheEnvironmentAsChanged)
{
    std::string kept = "kept \xc3\xa4";
    std::string removed = "removed";
    set_variable("QD_TEST_KEPT", &kept);
    set_variable("QD_TEST_REMOVED", &removed);
    set_variable("QD_TEST_REMOVED", nullptr);
    std::string line = line_with_tail("");
    EXPECT_EQ(0u, run(&line));
    StubReport stub_report = report();
    set_variable("QD_TEST_KEPT", nullptr);
    EXPECT_EQ(kept, stub_report.environment["QD_TEST_KEPT"]);
    EXPECT_EQ(0u, stub_report.environment.count("QD_TEST_REMOVED"));
}

TEST_F(StubProcess, RemovingAMissingVariableSucceeds)
{
    EXPECT_TRUE(SetEnvironmentVariableW(QD_W("QD_TEST_NEVER_SET"), nullptr));
}

#ifndef _WIN32
TEST_F(StubProcess, NoDescriptorButTheStandardOnesReachesTheProgram)
{
    // Opened the way careless code opens: inheritable.
    int file = open((scratch / "report").c_str(), O_RDWR | O_CREAT, 0600);
    int pipe_ends[2];
    ASSERT_EQ(0, pipe(pipe_ends));
    std::string line = line_with_tail("");
    EXPECT_EQ(0u, run(&line));
    close(file);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), report().descriptors);
}
#else
TEST_F(StubProcess, NoDescriptorButTheStandardOnesReachesTheProgram)
{
    GTEST_SKIP() << "Windows keeps handles from a program started without inheritance; "
                    "the POSIX layer has to close them itself, which this case shows there";
}
#endif

// ---- Failing to start -----------------------------------------------------------

struct StartFailure {
    const char* name;
    const char* program;   // relative to the scratch directory
    const char* directory; // relative to the scratch directory, or null
    DWORD error;
};

void PrintTo(const StartFailure& c, std::ostream* out)
{
    *out << c.name;
}

const StartFailure kStartFailures[] = {
    {"MissingProgram", "missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
    {"MissingDirectoryOnTheWay", "missing/QuillardenCore.exe", nullptr, ERROR_PATH_NOT_FOUND},
    {"NotAProgram", "text/QuillardenCore.exe", nullptr, ERROR_BAD_EXE_FORMAT},
    {"MissingCurrentDirectory", nullptr, "missing", ERROR_DIRECTORY},
};

class FailedStart : public StubProcess, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(FailedStart, ReportsWhyAndLeavesNothingOpen)
{
    write_file(scratch / "text/QuillardenCore.exe", "core program");
#ifndef _WIN32
    fs::permissions(scratch / "text/QuillardenCore.exe", fs::perms::owner_all);
#endif
    const StartFailure& c = GetParam();
    WideString program = c.program != nullptr ? wide_path(scratch / c.program) : stub();
    WideString directory = c.directory != nullptr ? wide_path(scratch / c.directory) : WideString();
    std::string line = line_with_tail("x");
    settle_open_handles();
    long handles_before = count_open_handles();
    PROCESS_INFORMATION process;
    DWORD error = 0;
    EXPECT_FALSE(start(program, &line, c.directory != nullptr ? directory.c_str() : nullptr,
                       &process, &error));
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(handles_before, count_open_handles());
    EXPECT_FALSE(report().present);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedStart, ::testing::ValuesIn(kStartFailures), CaseName());

#ifndef _WIN32
TEST_F(StubProcess, ProgramWithoutExecutePermissionIsRefused)
{
    fs::copy_file(build_path(QD_CORE_STUB_FILE), scratch / "QuillardenCore.exe");
    fs::permissions(scratch / "QuillardenCore.exe", fs::perms::owner_read | fs::perms::owner_write);
    std::string line = line_with_tail("");
    PROCESS_INFORMATION process;
    DWORD error = 0;
    EXPECT_FALSE(start(wide_path(scratch / "QuillardenCore.exe"), &line, nullptr, &process, &error));
    EXPECT_EQ(ERROR_ACCESS_DENIED, error);
}
#endif

// ---- Waiting and exit codes -------------------------------------------------------

class ExitCode : public StubProcess, public ::testing::WithParamInterface<DWORD> {};

TEST_P(ExitCode, IsReadAfterTheWait)
{
    std::string code = std::to_string(GetParam());
    set_variable("QD_STUB_EXIT_CODE", &code);
    std::string line = line_with_tail("");
    EXPECT_EQ(GetParam(), run(&line));
}

INSTANTIATE_TEST_SUITE_P(Codes, ExitCode, ::testing::Values(0u, 1u, 71u, 72u, 73u, 74u, 255u));

TEST_F(StubProcess, StillActiveUntilItEndsThenItsCodeStays)
{
    PROCESS_INFORMATION process;
    ASSERT_TRUE(start_held(&process));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process.hProcess, 0));
    DWORD exit_code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exit_code));
    EXPECT_EQ(STILL_ACTIVE, exit_code);

    release();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, INFINITE));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, INFINITE));
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exit_code));
    EXPECT_EQ(42u, exit_code);
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exit_code));
    EXPECT_EQ(42u, exit_code);
    EXPECT_TRUE(CloseHandle(process.hProcess));
}

TEST_F(StubProcess, ClosedHandlesAreInvalid)
{
    std::string line = line_with_tail("");
    PROCESS_INFORMATION process;
    DWORD error = 0;
    ASSERT_TRUE(start(stub(), &line, nullptr, &process, &error)) << "error " << error;
    EXPECT_NE(process.hProcess, process.hThread);
    EXPECT_NE(0u, process.dwProcessId);
    EXPECT_TRUE(CloseHandle(process.hThread));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, INFINITE));
    EXPECT_TRUE(CloseHandle(process.hProcess));
    EXPECT_FALSE(CloseHandle(process.hProcess));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    DWORD exit_code = 0;
    EXPECT_FALSE(GetExitCodeProcess(process.hProcess, &exit_code));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

#ifndef _WIN32
TEST_F(StubProcess, FailedWaitLeavesTheProgramRunningAndTheNextOneSeesItsEnd)
{
    PROCESS_INFORMATION process;
    ASSERT_TRUE(start_held(&process));
    qd_fault_reset();
    qd_fault_arm(QD_FAULT_WAIT, 1);
    SetLastError(0);
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(process.hProcess, INFINITE));
    EXPECT_EQ(ERROR_GEN_FAILURE, GetLastError());
    DWORD exit_code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exit_code));
    EXPECT_EQ(STILL_ACTIVE, exit_code);

    release();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, INFINITE));
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exit_code));
    EXPECT_EQ(42u, exit_code);
    EXPECT_TRUE(CloseHandle(process.hProcess));
    qd_fault_reset();
}

TEST_F(StubProcess, ProgramEndedByASignalGives128PlusItsNumber)
{
    std::string never = wide_to_utf8(wide_path(scratch / "never"));
    set_variable("QD_STUB_WAIT_FOR", &never);
    std::string line = line_with_tail("");
    PROCESS_INFORMATION process;
    DWORD error = 0;
    ASSERT_TRUE(start(stub(), &line, nullptr, &process, &error)) << "error " << error;
    CloseHandle(process.hThread);
    kill((pid_t)process.dwProcessId, SIGKILL);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, INFINITE));
    DWORD exit_code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exit_code));
    EXPECT_EQ(128u + SIGKILL, exit_code);
    CloseHandle(process.hProcess);
}
#endif

} // namespace
