// The record: lookups under the path comparison, and a release that ends the
// pin of everything it holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/open_handles.h"
#include "tests/support/settle_handles.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wine_host.h"
#include "verify/verify_internal.h"

namespace fs = std::filesystem;

namespace {

PinnedRelease* new_record()
{
    return (PinnedRelease*)qd_calloc(1, sizeof(PinnedRelease));
}

void add_entry(PinnedRelease* record, const std::string& utf8)
{
    record->entry_paths[record->entry_count++] = record_path_dup(to_wide(utf8).c_str());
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

// The keyed comparison the lookups use gives the plain comparison's answer:
// pairs built to agree or differ in the key's tail, before it, in length and
// in case, over units the fold must and must not touch.
TEST(PinnedRelease, KeyedComparisonAgreesWithThePlainOne)
{
    const qd_wchar alphabet[] = {'a', 'A', 'z', 'Z', '/', '\\', '.', '@', '`', '[', '{',
                                 0x00E9, 0x00C9, 0x00B9, 0xFF41, 0xD800};
    std::mt19937 random(20261219);
    auto unit = [&] { return alphabet[random() % (sizeof alphabet / sizeof alphabet[0])]; };
    auto flip_case = [](qd_wchar c) -> qd_wchar {
        if (c >= 'a' && c <= 'z')
            return (qd_wchar)(c - 32);
        if (c >= 'A' && c <= 'Z')
            return (qd_wchar)(c + 32);
        return c;
    };
    unsigned equal = 0;
    for (int round = 0; round < 20000; round++) {
        WideString a;
        size_t length = random() % 14;
        for (size_t i = 0; i < length; i++)
            a.push_back(unit());
        WideString b = a;
        for (qd_wchar& c : b) {
            if (random() % 3 == 0)
                c = flip_case(c);
        }
        switch (random() % 4) {
        case 0: // the same up to case
            break;
        case 1: // one unit anywhere changed
            if (!b.empty())
                b[random() % b.size()] = unit();
            break;
        case 2: // longer or shorter by one unit
            if (random() % 2 == 0 || b.empty())
                b.push_back(unit());
            else
                b.pop_back();
            break;
        case 3: // a different string altogether
            b.clear();
            for (size_t i = 0, n = random() % 14; i < n; i++)
                b.push_back(unit());
            break;
        }
        qd_wchar* entry = record_path_dup(a.c_str());
        ASSERT_NE(entry, nullptr);
        PathKey key;
        path_key_of(b.c_str(), b.size(), &key);
        int plain = wide_equal_ascii_fold(a.c_str(), b.c_str());
        EXPECT_EQ(record_path_equal(entry, &key, b.c_str()), plain)
            << from_wide(a.c_str()) << " | " << from_wide(b.c_str());
        equal += plain;
        record_path_free(entry);
    }
    EXPECT_GT(equal, 1000u); // both answers were given often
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
    record->dir_paths[record->dir_count++] = record_path_dup(tree.root().c_str());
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
    record->dir_paths[record->dir_count++] = record_path_dup(wide_path(root).c_str());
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
    record->dir_paths[record->dir_count++] = record_path_dup(tree.root().c_str());
    record->handles[record->handle_count++] = open_directory(tree.root());
    record->dir_paths[record->dir_count++] = record_path_dup(wide_path(tree / "d").c_str());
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
