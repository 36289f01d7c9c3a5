// The count that every leak check takes before and after a case. A case that
// opens many files and closes all but the last leaves that one high in the
// table, above hundreds of free entries: the count must still see it.
#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/layer_test_support.h"
#include "tests/support/open_handles.h"
#include "tests/support/settle_handles.h"

namespace {

// Below the usual soft limit of 1,024 descriptors on POSIX; many times the
// few dozen entries a program's handle table starts with under Wine.
const size_t kOpened = 900;

TEST(OpenHandleCount, SeesTheLastOfManyHandlesAfterTheOthersAreClosed)
{
    settle_open_handles();
    TempDir dir;
    write_file(dir / "file.txt", "contents");
    const WideString path = wide_under(dir, "file.txt");
    const long before = count_open_handles();
    const long files_before = count_open_file_handles();

    std::vector<HANDLE> handles;
    for (size_t i = 0; i < kOpened; i++) {
        HANDLE handle = open_for_reading(path, 0);
        if (handle == INVALID_HANDLE_VALUE)
            break;
        handles.push_back(handle);
    }
    if (handles.size() != kOpened) {
        for (HANDLE handle : handles)
            CloseHandle(handle);
        FAIL() << "opened " << handles.size() << " of " << kOpened;
    }
    EXPECT_EQ(before + (long)kOpened, count_open_handles());
    EXPECT_EQ(files_before + (long)kOpened, count_open_file_handles());

    for (size_t i = 0; i + 1 < kOpened; i++)
        CloseHandle(handles[i]);
    EXPECT_EQ(before + 1, count_open_handles());
    EXPECT_EQ(files_before + 1, count_open_file_handles());

    CloseHandle(handles.back());
    EXPECT_EQ(before, count_open_handles());
    EXPECT_EQ(files_before, count_open_file_handles());
}

} // namespace
