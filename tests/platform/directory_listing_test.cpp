#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "tests/platform/layer_test_support.h"
#include "tests/support/case_name.h"
#include "tests/support/handle_counted_test.h"

namespace {

struct Listing {
    std::vector<std::string> names; // in the order listed
    std::map<std::string, DWORD> attributes;
    DWORD end_error = 0;            // the last error when the listing stopped
    DWORD first_error = 0;          // set when FindFirstFileW failed
};

Listing list(const WideString& directory, const qd_wchar* separator_star = QD_W("\\*"))
{
    Listing out;
    WIN32_FIND_DATAW data;
    SetLastError(0);
    HANDLE find = FindFirstFileW((directory + separator_star).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        out.first_error = GetLastError();
        return out;
    }
    do {
        std::string name = from_wide(data.cFileName);
        out.names.push_back(name);
        out.attributes[name] = data.dwFileAttributes;
    } while (FindNextFileW(find, &data));
    out.end_error = GetLastError();
    // The end is final: asking again gives the same answer.
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(out.end_error, GetLastError());
    EXPECT_TRUE(FindClose(find));
    return out;
}

// Every case also proves that each listing it ran was released.
class DirectoryListing : public HandleCountedTest {};

TEST_F(DirectoryListing, DotsFirstThenEveryEntryThenNoMoreFiles)
{
    TempDir dir;
    write_file(dir / "b.txt", "b");
    write_file(dir / "a.txt", "a");
    write_file(dir / "sub/deep.txt", "deep");
    for (const qd_wchar* pattern : {QD_W("\\*"), QD_W("/*")}) {
        Listing l = list(dir.root(), pattern);
        ASSERT_EQ(0u, l.first_error);
        ASSERT_EQ(5u, l.names.size());
        EXPECT_EQ(".", l.names[0]);
        EXPECT_EQ("..", l.names[1]);
        EXPECT_EQ(ERROR_NO_MORE_FILES, l.end_error);
        EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, l.attributes["."] & KIND_BITS);
        EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, l.attributes[".."] & KIND_BITS);
        EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, l.attributes["sub"] & KIND_BITS);
        EXPECT_EQ(0u, l.attributes["a.txt"] & KIND_BITS);
        EXPECT_EQ(0u, l.attributes["b.txt"] & KIND_BITS);
    }
}

TEST_F(DirectoryListing, EmptyDirectoryListsOnlyTheDots)
{
    TempDir dir;
    Listing l = list(dir.root());
    ASSERT_EQ(0u, l.first_error);
    EXPECT_EQ((std::vector<std::string>{".", ".."}), l.names);
    EXPECT_EQ(ERROR_NO_MORE_FILES, l.end_error);
}

TEST_F(DirectoryListing, NamesKeepTheirCharacters)
{
    TempDir dir;
    // U+00E9, U+20AC and U+1F600 (a surrogate pair in UTF-16).
    std::string name = "caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80.txt";
    write_file(dir / name, "x");
    write_file(dir / "MixedCase.TXT", "y");
    Listing l = list(dir.root());
    ASSERT_EQ(0u, l.first_error);
    EXPECT_EQ(1u, l.attributes.count(name));
    EXPECT_EQ(1u, l.attributes.count("MixedCase.TXT"));
    EXPECT_EQ(ERROR_NO_MORE_FILES, l.end_error);
}

TEST_F(DirectoryListing, MissingDirectoryOrPlainFileCannotBeListed)
{
    TempDir dir;
    write_file(dir / "plain.txt", "x");
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, list(wide_under(dir, "absent")).first_error);
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, list(wide_under(dir, "absent/deeper")).first_error);
    DWORD plain = list(wide_under(dir, "plain.txt")).first_error;
    // Windows says ERROR_DIRECTORY, Wine ERROR_INVALID_NAME; either way no listing starts.
    if (running_on_windows())
        EXPECT_NE(0u, plain);
    else
        EXPECT_EQ(ERROR_DIRECTORY, plain);
}

class ListingLinks : public HandleCountedTest {
protected:
    void SetUp() override
    {
        HandleCountedTest::SetUp();
        if (running_on_windows())
            GTEST_SKIP() << "Wine lists links as their targets";
        write_file(dir / "target.txt", "t");
        write_file(dir / "target-dir/in.txt", "i");
        std::string why;
        if (!make_file_symlink(dir / "target.txt", dir / "file-link", &why) ||
            !make_directory_symlink(dir / "target-dir", dir / "dir-link", &why) ||
            !make_file_symlink(dir / "gone", dir / "dangling", &why))
            GTEST_SKIP() << why;
    }
    TempDir dir;
};

TEST_F(ListingLinks, LinksAreReparsePointsNotTheirTargets)
{
    Listing l = list(dir.root());
    ASSERT_EQ(0u, l.first_error);
    EXPECT_EQ(ERROR_NO_MORE_FILES, l.end_error);
    EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, l.attributes["file-link"] & KIND_BITS);
    EXPECT_EQ(KIND_BITS, l.attributes["dir-link"] & KIND_BITS);
    EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, l.attributes["dangling"] & KIND_BITS);
    EXPECT_EQ(0u, l.attributes["target.txt"] & KIND_BITS);
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, l.attributes["target-dir"] & KIND_BITS);
}

// A host name without a Windows form: each byte that does not decode, and
// each backslash, is shown as the unpaired surrogate U+DC00 + the byte.
struct UnfaithfulName {
    const char* name;
    const char* bytes;
    const char* before;                  // what is shown before the stand-ins
    std::vector<unsigned> stand_in_bytes;
    const char* after;                   // and after them
};

void PrintTo(const UnfaithfulName& c, std::ostream* os)
{
    *os << c.name;
}

class UnfaithfulNameInAListing : public HandleCountedTest,
                                 public ::testing::WithParamInterface<UnfaithfulName> {};

TEST_P(UnfaithfulNameInAListing, IsShownUnderAStandInThatNoCallOpens)
{
    if (running_on_windows())
        GTEST_SKIP() << "Windows names are UTF-16 and cannot hold a backslash; Wine shows host "
                        "names its own way (tests/driver/wine_host_test.cpp)";
    const UnfaithfulName& c = GetParam();
    WideString shown = to_wide(c.before);
    for (unsigned byte : c.stand_in_bytes)
        shown.push_back((qd_wchar)(0xDC00 + byte));
    shown += to_wide(c.after);
    TempDir dir;
    write_file(dir / "listed.txt", "x");
    write_file(dir.path() / std::filesystem::path(std::string(c.bytes)), "hidden");

    std::vector<WideString> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir.root() + QD_W("\\*")).c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    do
        names.push_back(data.cFileName);
    while (FindNextFileW(find, &data));
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(FindClose(find));
    std::vector<WideString> expected = {QD_W("."), QD_W(".."), QD_W("listed.txt"), shown};
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);

    // The stand-in reaches no file, the one it stands for included.
    WideString path = dir.root() + QD_W("\\") + shown;
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnfaithfulNameInAListing,
    ::testing::Values(UnfaithfulName{"invalid_utf8", "bad\xFFname", "bad", {0xFF}, "name"},
                      UnfaithfulName{"encoded_surrogate", "sur\xED\xA0\x80rogate", "sur",
                                     {0xED, 0xA0, 0x80}, "rogate"},
                      UnfaithfulName{"backslash", "sub\\file.txt", "sub", {'\\'}, "file.txt"}),
    CaseName());

TEST_F(DirectoryListing, FifoEntryIsNoPlainFile)
{
    if (running_on_windows())
        GTEST_SKIP() << "FIFOs are a POSIX object";
#ifndef _WIN32
    TempDir dir;
    ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0600));
    Listing l = list(dir.root());
    EXPECT_EQ(ERROR_NO_MORE_FILES, l.end_error);
    EXPECT_EQ(FILE_ATTRIBUTE_DEVICE, l.attributes["pipe"]);
#endif
}

} // namespace
