// The completeness scan: a directory tree holds nothing but listed files and
// real directories, and the scan leaves nothing open.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#endif

#include "tests/support/fault_loop.h"
#include "tests/support/open_handles.h"
#include "tests/support/path_openings.h"
#include "tests/support/pinned_tree_test.h"
#include "tests/support/scratch_record.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wine_host.h"
#include "verify/verify_internal.h"

#include "tests/support/fault_switch.h"

namespace fs = std::filesystem;

namespace {

class ScanTree : public PinnedTreeTest {
protected:
    int scan(const WideString& relative) const
    {
        return scan_tree_complete(record_.get(), root().c_str(), relative.c_str());
    }
    int scan(const std::string& relative = "_brannock") const { return scan(to_wide(relative)); }
    // The root with one "." segment: paths below such a root reach the file
    // system as given (wide_system_path), so "." segments below it are
    // normalised there as well, and the bounds can be tested with paths no
    // real tree could hold (see padded_relative).
    WideString dotted_root() const { return root() + QD_W("\\."); }
    int scan_below_dotted_root(const WideString& relative) const
    {
        return scan_tree_complete(record_.get(), dotted_root().c_str(), relative.c_str());
    }
};

struct TreeCase {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::vector<std::string> entries;
    int complete;
};

std::string nested(const std::string& top, unsigned levels)
{
    std::string path = top;
    for (unsigned i = 0; i < levels; i++)
        path += "/d";
    return path;
}

const std::vector<std::string> LISTED = {"_brannock/run.py", "_brannock/lib/util.py",
                                         "_brannock/lib/deep/data.bin"};

std::vector<std::string> with(std::vector<std::string> list, const std::vector<std::string>& more)
{
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

} // namespace

TEST_F(ScanTree, AnswersForEachTree)
{
    const std::vector<TreeCase> cases = {
        {"missing top directory", {}, {}, LISTED, 0},
        {"plain file in place of the top", {"_brannock"}, {}, {"_brannock"}, 0},
        {"empty top", {}, {"_brannock"}, {}, 1},
        {"only empty subdirectories", {}, {"_brannock/a/b/c", "_brannock/d", "_brannock/a/e"}, {}, 1},
        {"every file listed", LISTED, {"_brannock/empty"}, LISTED, 1},
        {"listed files and more entries elsewhere", LISTED, {}, with(LISTED, {"other/x", "top.dll"}), 1},
        {"one unlisted file at the top", with(LISTED, {"_brannock/extra.py"}), {}, LISTED, 0},
        {"one unlisted file three levels down", with(LISTED, {"_brannock/lib/deep/more/x.bin"}), {},
         LISTED, 0},
        {"unlisted hidden dot-file", with(LISTED, {"_brannock/lib/.hidden"}), {}, LISTED, 0},
        {"listed dot-file", with(LISTED, {"_brannock/lib/.hidden"}), {},
         with(LISTED, {"_brannock/lib/.hidden"}), 1},
        {"names differ on disk in ASCII case only", {"_brannock/Lib/ReadMe.TXT"}, {},
         {"_brannock/lib/readme.txt"}, 1},
        {"names differ in the case of a non-ASCII letter", {"_brannock/\xC3\xA9t\xC3\xA9.txt"}, {},
         {"_brannock/\xC3\x89t\xC3\x89.txt"}, 0},
        {"no entries in the record", {"_brannock/run.py"}, {}, {}, 0},
        {"listed under another directory", {"_brannock/a/x"}, {}, {"_brannock/b/x"}, 0},
        {"listed with a backslash", {"_brannock/a/x"}, {}, {"_brannock\\a\\x"}, 0},
        {"listed without the top directory", {"_brannock/x"}, {}, {"x"}, 0},
        {"depth 32 below the top, empty", {}, {nested("_brannock", 32)}, {}, 1},
        {"depth 32 below the top, a listed file", {nested("_brannock", 32) + "/f"}, {},
         {nested("_brannock", 32) + "/f"}, 1},
        {"depth 33 below the top, empty", {}, {nested("_brannock", 33)}, {}, 0},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tree;
        for (const std::string& file : c.files)
            write_file(tree / file, "content");
        for (const std::string& dir : c.dirs)
            fs::create_directories(tree / dir);
        ScratchRecord record;
        for (const std::string& entry : c.entries)
            record.add_entry(entry);
        long before = count_open_handles();
        EXPECT_EQ(scan_tree_complete(record.get(), tree.root().c_str(), QD_W("_brannock")),
                  c.complete);
        EXPECT_EQ(count_open_handles(), before);
    }
}

TEST_F(ScanTree, ScansThirtyTwoLevelsDeepAndNoDeeper)
{
    auto scan = [&] {
        return scan_tree_complete(record_.get(), wide_path(root_dir_).c_str(), QD_W("_brannock"));
    };
    std::string deepest = "_brannock";
    for (uint32_t level = 0; level < MAX_SCAN_DEPTH; level++)
        deepest += "/d";
    fs::create_directories(root_dir_ / deepest);
    EXPECT_EQ(scan(), 1);
    fs::create_directories(root_dir_ / deepest / "d");
    EXPECT_EQ(scan(), 0);
}

TEST_F(ScanTree, HiddenAndSystemFilesCount)
{
#ifndef _WIN32
    GTEST_SKIP() << "POSIX files carry no hidden or system attribute (the dot-file case covers hiding)";
#else
    write_file(root_dir_ / "_brannock/desktop.ini", "x");
    ASSERT_TRUE(SetFileAttributesW(wide_path(root_dir_ / "_brannock/desktop.ini").c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(scan(), 0);
    record_.add_entry(std::string("_brannock/desktop.ini"));
    EXPECT_EQ(scan(), 1);
#endif
}

TEST_F(ScanTree, RefusesEveryLinkEvenWhenListed)
{
    if (running_under_wine()) {
        GTEST_SKIP() << "Wine lists no reparse point: links cannot be told apart";
    }
    struct LinkCase {
        const char* what;
        std::string link; // below the root
        std::string target; // below the scratch tree
        bool directory;
    };
    const std::vector<LinkCase> cases = {
        {"file link at the top", "_brannock/run.py", "outside/run.py", false},
        {"file link deeper", "_brannock/lib/deep/data.bin", "outside/run.py", false},
        {"dangling link", "_brannock/lib/util.py", "outside/nothing", false},
        {"directory link", "_brannock/lib/deep", "outside", true},
        {"directory link to an empty directory", "_brannock/empty", "outside/empty", true},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tree;
        const fs::path root = tree / "root";
        for (const std::string& file : LISTED)
            write_file(root / file, "content");
        write_file(tree / "outside/run.py", "content");
        write_file(tree / "outside/data.bin", "content");
        fs::create_directories(tree / "outside/empty");
        fs::remove_all(root / c.link);
        fs::create_directories((root / c.link).parent_path());
        std::string why;
        bool made = c.directory ? make_directory_symlink(tree / c.target, root / c.link, &why)
                                : make_file_symlink(tree / c.target, root / c.link, &why);
        if (!made) {
            GTEST_SKIP() << why.c_str();
        }
        ScratchRecord record;
        for (const std::string& entry : with(LISTED, {c.link, "_brannock/lib/deep/run.py",
                                                      "_brannock/lib/deep/data.bin",
                                                      "_brannock/empty"}))
            record.add_entry(entry);
        long before = count_open_handles();
        EXPECT_EQ(scan_tree_complete(record.get(), wide_path(root).c_str(), QD_W("_brannock")), 0);
        EXPECT_EQ(count_open_handles(), before);
    }
}

// A subdirectory is listed by its path after its parent's listing showed it
// as a real directory; in between, another thread keeps exchanging it (it
// holds an unlisted file) with a link to a decoy that holds only listed
// files. No scan may list the decoy and call the tree complete.
TEST_F(ScanTree, NoScanListsADirectoryThroughALinkSwappedIn)
{
#ifdef _WIN32
    GTEST_SKIP() << "renameat2 and its exchange are Linux's; Wine reports no reparse point anyway";
#else
    write_file(root_dir_ / "_brannock/lib/util.py", "content");
    write_file(root_dir_ / "_brannock/lib/planted.py", "unlisted");
    write_file(tree_ / "decoy/util.py", "content");
    record_.add_entry(std::string("_brannock/lib/util.py"));
    unsigned complete = 0;
    bool raced = race_a_swapped_link(
        root_dir_ / "_brannock/lib", [&] { complete += scan(); },
        [&](unsigned runs) {
            EXPECT_EQ(complete, 0u) << "of " << runs << " scans";
            complete = 0;
        });
    if (!raced)
        GTEST_SKIP() << "the file system cannot exchange two names (the reason is printed above)";
#endif
}

// The bounds are on the strings the scan builds. "." segments lengthen them
// without lengthening the path that the file system walks, which could not
// be made that long (PATH_MAX; Wine's files lie under a longer Unix path).
TEST_F(ScanTree, BoundsTheDirectoryPath)
{
    const size_t r = dotted_root().size();
    // Called on the directory itself: root, backslash and relative path of
    // 4092 units are listed, of 4093 refused. "a" and "ab" give both parities.
    fs::create_directories(root_dir_ / "a");
    fs::create_directories(root_dir_ / "ab");
    for (size_t units : {MAX_JOINED_UNITS - 1, MAX_JOINED_UNITS}) {
        size_t relative_units = units - r - 1;
        std::string top = (relative_units % 2 == 1) ? "a" : "ab";
        WideString relative = padded_relative(top, relative_units);
        ASSERT_EQ(relative.size(), relative_units);
        EXPECT_EQ(scan_below_dotted_root(relative), units == MAX_JOINED_UNITS - 1 ? 1 : 0) << units << " units";
    }

    // Reached through the walk: a subdirectory whose full path is 4092 units
    // is scanned, one of 4093 refused even though it is empty.
    WideString top = padded_relative("_brannock", 3901);
    size_t fits = MAX_JOINED_UNITS - 1 - (r + 1 + top.size() + 1);
    fs::create_directories(root_dir_ / "_brannock" / std::string(fits, 's'));
    EXPECT_EQ(scan_below_dotted_root(top), 1);
    fs::create_directories(root_dir_ / "_brannock" / std::string(fits + 1, 't'));
    EXPECT_EQ(scan_below_dotted_root(top), 0);
}

TEST_F(ScanTree, BoundsTheRelativePathOfAnEntry)
{
    // The directory's relative path and the entry's name add up to at most
    // 4093 units: a listed file at 4093 is found, one at 4094 refused.
    const size_t d = 3943;
    const size_t fits = MAX_JOINED_UNITS - d;
    ASSERT_LE(dotted_root().size() + 1 + d, MAX_JOINED_UNITS - 1);
    for (const char* top : {"a", "b"}) {
        size_t name = top[0] == 'a' ? fits : fits + 1;
        write_file(root_dir_ / top / std::string(name, 'f'), "x");
        WideString relative = padded_relative(top, d);
        ASSERT_EQ(relative.size(), d);
        record_.add_entry(relative + to_wide("/" + std::string(name, 'f')));
    }
    EXPECT_EQ(scan_below_dotted_root(padded_relative("a", d)), 1);
    EXPECT_EQ(scan_below_dotted_root(padded_relative("b", d)), 0);
}

// Each call of the layer that a complete scan makes, failed in turn: the
// scan is refused and leaves nothing open or allocated.
TEST_F(ScanTree, EveryFailingCallRefusesAndLeaksNothing)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    for (const std::string& file : LISTED) {
        write_file(root_dir_ / file, "content");
        record_.add_entry(file);
    }
    fs::create_directories(root_dir_ / "_brannock/empty");
    const QdFaultPoint points[] = {QD_FAULT_FIND_FIRST, QD_FAULT_FIND_NEXT, QD_FAULT_ALLOC};
    for (QdFaultPoint point : points) {
        for (FaultPersistence persistence : {FAULT_TRANSIENT, FAULT_PERSISTENT}) {
            SCOPED_TRACE("fault point " + std::to_string(point));
            unsigned faulted = drive_fault_point(
                point, persistence, [&] { return scan(); },
                [&](int complete, unsigned, bool fired) {
                    EXPECT_EQ(complete, fired ? 0 : 1);
                    EXPECT_EQ(count_open_handles(), before_);
                });
            EXPECT_GT(faulted, 0u) << "a complete scan never called fault point " << point;
        }
    }
    qd_fault_reset();
}
