#include <gtest/gtest.h>

#include "tests/platform/layer_test_support.h"
#include "tests/support/case_name.h"
#include "tests/support/handle_counted_test.h"

#include <algorithm>
#include <fstream>

#include "tests/support/fault_switch.h"

namespace {

std::string read_all(HANDLE h, DWORD chunk, int* reads)
{
    std::string out;
    std::string buffer(chunk, '\0');
    *reads = 0;
    for (;;) {
        DWORD got = 12345;
        if (!ReadFile(h, &buffer[0], chunk, &got, NULL)) {
            ADD_FAILURE() << "ReadFile failed: " << GetLastError();
            return out;
        }
        (*reads)++;
        if (got == 0)
            return out;
        EXPECT_LE(got, chunk);
        out.append(buffer, 0, got);
    }
}

struct ReadCase {
    const char* name;
    size_t size;
    DWORD chunk;
    int reads; // including the final read of 0 bytes
    // read(2) calls of the POSIX layer for those reads: a short read at the
    // end of the file ends its call, and only the caller's last call reads 0.
    unsigned system_reads;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadWhole : public HandleCountedTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadWhole, ReadsFullChunksAndEndsWithZeroBytes)
{
    const ReadCase& c = GetParam();
    TempDir dir;
    std::string contents;
    for (size_t i = 0; i < c.size; i++)
        contents.push_back((char)(i * 7 + 1));
    write_file(dir / "data.bin", contents);
    HANDLE h = open_for_reading(wide_under(dir, "data.bin"), FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    int reads = 0;
    qd_fault_reset();
    EXPECT_EQ(contents, read_all(h, c.chunk, &reads));
    EXPECT_EQ(c.reads, reads);
    if (FAULT_SWITCH_PRESENT) {
        EXPECT_EQ(c.system_reads, qd_fault_reads());
    }
    // Still at the end: every further read succeeds with 0 bytes.
    char byte;
    DWORD got = 99;
    EXPECT_TRUE(ReadFile(h, &byte, 1, &got, NULL));
    EXPECT_EQ(0u, got);
    EXPECT_TRUE(CloseHandle(h));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadWhole,
    ::testing::Values(ReadCase{"empty", 0, 65536, 1, 1}, ReadCase{"one_byte", 1, 65536, 2, 2},
                      ReadCase{"exactly_one_chunk", 65536, 65536, 2, 2},
                      ReadCase{"one_past_a_chunk", 65537, 65536, 3, 3},
                      ReadCase{"many_small_chunks", 1000, 300, 5, 5}),
    CaseName());

struct ResizeCase {
    const char* name;
    size_t size_at_open;
    size_t size_when_read;
    unsigned system_reads; // for the reads up to and with the read of 0 bytes
};

void PrintTo(const ResizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadResized : public HandleCountedTest, public ::testing::WithParamInterface<ResizeCase> {};

// A file that grew or shrank after it was opened reads whole, as it is when
// read: a short read before the size seen at the open is no end of the file.
TEST_P(ReadResized, ReadsTheFileAsItIsWhenRead)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    const ResizeCase& c = GetParam();
    TempDir dir;
    std::filesystem::path path = dir / "data.bin";
    write_file(path, std::string(c.size_at_open, 'a'));
    HANDLE h = open_for_reading(wide_under(dir, "data.bin"), FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    if (c.size_when_read > c.size_at_open) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << std::string(c.size_when_read - c.size_at_open, 'b');
    } else {
        std::filesystem::resize_file(path, c.size_when_read);
    }
    qd_fault_reset();
    int reads = 0;
    std::string contents = read_all(h, 65536, &reads);
    EXPECT_EQ(c.size_when_read, contents.size());
    EXPECT_EQ(std::string(std::min(c.size_at_open, c.size_when_read), 'a'),
              contents.substr(0, c.size_at_open));
    EXPECT_EQ(c.system_reads, qd_fault_reads());
    EXPECT_TRUE(CloseHandle(h));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadResized,
    ::testing::Values(ResizeCase{"grown", 100, 200, 2}, ResizeCase{"grown_from_empty", 0, 10, 2},
                      ResizeCase{"shrunk", 100, 50, 3}, ResizeCase{"emptied", 100, 0, 1}),
    CaseName());

class ReadFileAccess : public HandleCountedTest {};

TEST_F(ReadFileAccess, HandleWithoutReadAccessCannotRead)
{
    TempDir dir;
    write_file(dir / "data.bin", "data");
    HANDLE h = CreateFileW(wide_under(dir, "data.bin").c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                           NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    char buffer[8];
    DWORD got = 0;
    SetLastError(0);
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &got, NULL));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_EQ(0u, got);
    // Its attributes can still be read.
    EXPECT_EQ(0u, handle_attributes(h) & KIND_BITS);
    EXPECT_TRUE(CloseHandle(h));
}

// A directory's list access is a file's read-data access: the directory
// opening, met with a file, gives a handle that reads it.
TEST_F(ReadFileAccess, ListAccessOnAFileReadsIt)
{
    TempDir dir;
    write_file(dir / "data.bin", "data");
    HANDLE h = CreateFileW(wide_under(dir, "data.bin").c_str(),
                           FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    char buffer[8];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, NULL)) << GetLastError();
    EXPECT_EQ("data", std::string(buffer, got));
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(ReadFileAccess, DirectoryHandleCannotRead)
{
    TempDir dir;
    HANDLE h = open_directory(dir.root());
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    char buffer[8];
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &got, NULL));
    EXPECT_EQ(0u, got);
    EXPECT_TRUE(CloseHandle(h));
}

} // namespace
