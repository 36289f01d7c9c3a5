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
    append_entry_path(record, wide_dup(to_wide(utf8).c_str()));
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

// The lookups, keys first, give the answer of a plain walk with the path
// comparison: the first equal slot. Queries built to agree with an entry or
// differ from it in the key's tail, before it, in length and in case, over
// units the fold must and must not touch, among a few entries that may
// themselves be equal.
TEST(PinnedRelease, KeyedLookupsAgreeWithThePlainComparison)
{
    const qd_wchar alphabet[] = {'a', 'A', 'z', 'Z', '/', '\\', '.', '@', '`', '[', '{',
                                 0x00E9, 0x00C9, 0x00B9, 0xFF41, 0xD800};
    std::mt19937 random(20261219);
    auto unit = [&] { return alphabet[random() % (sizeof alphabet / sizeof alphabet[0])]; };
    auto text = [&] {
        WideString s;
        for (size_t i = 0, n = random() % 14; i < n; i++)
            s.push_back(unit());
        return s;
    };
    auto flip_case = [](qd_wchar c) -> qd_wchar {
        if (c >= 'a' && c <= 'z')
            return (qd_wchar)(c - 32);
        if (c >= 'A' && c <= 'Z')
            return (qd_wchar)(c + 32);
        return c;
    };
    unsigned found = 0;
    for (int round = 0; round < 2500; round++) {
        PinnedRelease* record = new_record();
        ASSERT_NE(record, nullptr);
        std::vector<WideString> entries;
        for (size_t i = 0, n = 1 + random() % 8; i < n; i++) {
            entries.push_back(i > 0 && random() % 4 == 0 ? entries[random() % i] : text());
            append_entry_path(record, wide_dup(entries.back().c_str()));
            append_dir_path(record, wide_dup(entries.back().c_str()));
        }
        for (int query = 0; query < 8; query++) {
            WideString b = entries[random() % entries.size()];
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
                b = text();
                break;
            }
            uint32_t plain = NO_MANIFEST_ENTRY;
            for (uint32_t i = 0; i < entries.size() && plain == NO_MANIFEST_ENTRY; i++) {
                if (wide_equal_ascii_fold(entries[i].c_str(), b.c_str()))
                    plain = i;
            }
            EXPECT_EQ(manifest_entry_slot(record, b.c_str()), plain) << from_wide(b.c_str());
            EXPECT_EQ(dir_is_pinned(record, b.c_str(), b.size()), plain != NO_MANIFEST_ENTRY)
                << from_wide(b.c_str());
            found += plain != NO_MANIFEST_ENTRY;
        }
        unpin_release(record);
    }
    EXPECT_GT(found, 4000u); // both answers were given often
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
    append_dir_path(record, wide_dup(tree.root().c_str()));
    record->handles[record->handle_count++] = root;
    EXPECT_EQ(count_open_handles(), before + 1);

    unpin_release(record);
    EXPECT_EQ(count_open_handles(), before);
}

TEST(PinnedRelease, ReleaseFreesTheRootDirectoryForRenaming)
{
    if (!running_on_windows()) {
        GTEST_SKIP() << "POSIX descriptors pin no directory: nothing to observe";
    }
    TempDir tree;
    fs::create_directory(tree / "root");
    const fs::path root = tree / "root";
    PinnedRelease* record = new_record();
    ASSERT_NE(record, nullptr);
    HANDLE handle = open_directory(wide_path(root));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    append_dir_path(record, wide_dup(wide_path(root).c_str()));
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
    append_dir_path(record, wide_dup(tree.root().c_str()));
    record->handles[record->handle_count++] = open_directory(tree.root());
    append_dir_path(record, wide_dup(wide_path(tree / "d").c_str()));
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
