#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/case_name.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wine_host.h"

namespace {

// This test program's own path as GetModuleFileNameW gives it: '\' separated.
WideString expected_path()
{
    WideString path = wide_path(build_path(QD_TEST_PROGRAM_FILE));
    for (qd_wchar& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

bool same_path(const WideString& a, const qd_wchar* b)
{
    WideString other(b);
#ifdef _WIN32
    // Windows names are the same in any ASCII letter case.
    return a.size() == other.size() && wide_equal_ascii_fold(a.c_str(), other.c_str());
#else
    return a == other;
#endif
}

TEST(ModulePath, IsTheRunningProgramsFullPath)
{
    qd_wchar buffer[4096];
    DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
    WideString expected = expected_path();
    EXPECT_EQ(expected.size(), length);
    EXPECT_TRUE(same_path(expected, buffer)) << from_wide(buffer);
}

struct TruncationCase {
    const char* name;
    long spare;         // buffer size minus the path's length
    DWORD fixed_size;   // when not 0, the buffer size instead
};

void PrintTo(const TruncationCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModulePathBuffer : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(ModulePathBuffer, IsFilledOrCutAndTerminated)
{
    const WideString expected = expected_path();
    const DWORD size = GetParam().fixed_size != 0 ? GetParam().fixed_size
                                                  : (DWORD)((long)expected.size() + GetParam().spare);
    std::vector<qd_wchar> buffer(expected.size() + 8, (qd_wchar)'#');
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (size > expected.size()) {
        EXPECT_EQ(expected.size(), length);
        EXPECT_EQ(ERROR_SUCCESS, GetLastError());
        EXPECT_TRUE(same_path(expected, buffer.data()));
    } else {
        // Cut to size - 1 units and terminated; the result is size.
        EXPECT_EQ(size, length);
        EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
        EXPECT_TRUE(same_path(expected.substr(0, size - 1), WideString(buffer.data(), size - 1).c_str()));
        if (running_under_wine()) {
            printf("Wine does not terminate a cut module path as Windows does; not checked\n");
        } else {
            EXPECT_EQ(0, buffer[size - 1]);
        }
    }
}

const TruncationCase kTruncationCases[] = {
    {"RoomToSpare", 10, 0},
    {"ExactlyWithTerminator", 1, 0},
    {"NoRoomForTerminator", 0, 0},
    {"OneUnitShort", -1, 0},
    {"OnlyTheTerminator", 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Sizes, ModulePathBuffer, ::testing::ValuesIn(kTruncationCases),
                         CaseName());

} // namespace
