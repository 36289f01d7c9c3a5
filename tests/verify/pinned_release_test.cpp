// The record: lookups under the path comparison, and a release that ends the
// pin of everything it holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/open_handles.h"
#include "tests/support/settle_handles.h"
#include "tests/support/temp_tree.h"
#include "verify/pinned_release.h"

namespace fs = std::filesystem;

namespace {

PinnedRelease* new_record()
{
    return (PinnedRelease*)qd_calloc(1, sizeof(PinnedRelease));
}

void add_entry(PinnedRelease* record, const std::string& utf8)
{
    record->entry_paths[record->entry_count++] = wide_dup(to_wide(utf8).c_str());
}

HANDLE open_directory(const WideString& path)
{
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

HANDLE open_file(const WideString& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

struct LookupCase {
    const char* what;
    std::vector<std::string> entries;
    std::string path;
    int found;
};

} // namespace

TEST(PinnedRelease, LookupFoldsOnlyAsciiLetters)
{
    const std::vector<LookupCase> cases = {
        {"no entries", {}, "mql5/Ferrowick.ex5", 0},
        {"no entries, empty path", {}, "", 0},
        {"same spelling", {"mql5/Ferrowick.ex5"}, "mql5/Ferrowick.ex5", 1},
        {"capital letters", {"mql5/Ferrowick.ex5"}, "MQL5/FERROWICK.EX5", 1},
        {"small letters", {"mql5/Ferrowick.ex5"}, "mql5/ferrowick.ex5", 1},
        {"backslash for the separator", {"mql5/Ferrowick.ex5"}, "mql5\\Ferrowick.ex5", 0},
        {"a prefix of the entry", {"mql5/Ferrowick.ex5"}, "mql5/Ferrowick.ex", 0},
        {"the entry and more", {"mql5/Ferrowick.ex5"}, "mql5/Ferrowick.ex5x", 0},
        {"found after others", {"a", "b/c", "Quillarden.exe"}, "quillarden.EXE", 1},
        {"non-ASCII letter in another case", {"\xC3\xA9t\xC3\xA9.txt"}, "\xC3\x89T\xC3\x89.txt", 0},
        {"non-ASCII letter, same case", {"\xC3\xA9t\xC3\xA9.txt"}, "\xC3\xA9T\xC3\xA9.TXT", 1},
        {"fold is not a nearby code unit", {"a[b"}, "a{b", 0},
        {"@ is not a capital `", {"@"}, "`", 0},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        PinnedRelease* record = new_record();
        ASSERT_NE(record, nullptr);
        for (const std::string& entry : c.entries)
            add_entry(record, entry);
        EXPECT_EQ(manifest_contains(record, to_wide(c.path).c_str()), c.found);
        unpin_release(record);
    }
}

TEST(PinnedRelease, ReleaseOfTheRootAloneClosesItsHandle)
{
    settle_open_handles();
    TempDir tree;
    long before = count_open_handles();
    PinnedRelease* record = new_record();
    ASSERT_NE(record, nullptr);
    HANDLE root = open_directory(tree.root());
    ASSERT_NE(root, INVALID_HANDLE_VALUE);
    record->dir_paths[record->dir_count++] = wide_dup(tree.root().c_str());
    record->handles[record->handle_count++] = root;
    EXPECT_EQ(count_open_handles(), before + 1);

    unpin_release(record);
    EXPECT_EQ(count_open_handles(), before);
}

TEST(PinnedRelease, ReleaseFreesTheRootDirectoryForRenaming)
{
    if (!running_on_windows()) {
        printf("POSIX descriptors pin no directory: nothing to observe\n");
        GTEST_SKIP();
    }
    TempDir tree;
    fs::create_directory(tree / "root");
    const fs::path root = tree / "root";
    PinnedRelease* record = new_record();
    ASSERT_NE(record, nullptr);
    HANDLE handle = open_directory(wide_path(root));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    record->dir_paths[record->dir_count++] = wide_dup(wide_path(root).c_str());
    record->handles[record->handle_count++] = handle;

    EXPECT_FALSE(try_rename(root, tree / "moved"));
    unpin_release(record);
    EXPECT_TRUE(try_rename(root, tree / "moved"));
}

TEST(PinnedRelease, ReleaseOfAFullMixClosesEveryHandle)
{
    TempDir tree;
    write_file(tree / "d/one.bin", "1");
    write_file(tree / "d/two.bin", "2");
    settle_open_handles();
    long before = count_open_handles();
    PinnedRelease* record = new_record();
    ASSERT_NE(record, nullptr);
    record->dir_paths[record->dir_count++] = wide_dup(tree.root().c_str());
    record->handles[record->handle_count++] = open_directory(tree.root());
    record->dir_paths[record->dir_count++] = wide_dup(wide_path(tree / "d").c_str());
    record->handles[record->handle_count++] = open_directory(wide_path(tree / "d"));
    for (const char* name : {"d/one.bin", "d/two.bin"}) {
        add_entry(record, name);
        record->handles[record->handle_count++] = open_file(wide_path(tree / name));
    }
    for (uint32_t i = 0; i < record->handle_count; i++)
        ASSERT_NE(record->handles[i], INVALID_HANDLE_VALUE);
    EXPECT_EQ(count_open_handles(), before + 4);

    if (running_on_windows()) {
        // Share modes keep the files in place while they are held.
        EXPECT_FALSE(try_overwrite(tree / "d/one.bin"));
        EXPECT_FALSE(try_delete(tree / "d/two.bin"));
    }
    unpin_release(record);
    EXPECT_EQ(count_open_handles(), before);
    EXPECT_TRUE(try_overwrite(tree / "d/one.bin"));
    EXPECT_TRUE(try_delete(tree / "d/two.bin"));
}
