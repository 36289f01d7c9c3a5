// Opening below the root: every directory on the way opened by itself,
// tested and pinned once, the file opened without following a link, and
// nothing of a refused call left open beyond what it pinned.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#endif

#include "tests/support/digest_vectors.h"
#include "tests/support/fault_loop.h"
#include "tests/support/installation_builder.h"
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

class AnchoredOpen : public PinnedTreeTest {
protected:
    void TearDown() override
    {
        record_.release();
        PinnedTreeTest::TearDown();
    }

    HANDLE open(const std::string& name) { return open_at(root(), name); }
    HANDLE open_at(const WideString& root, const std::string& name)
    {
        return open_anchored(record_.get(), root.c_str(), to_wide(name).c_str());
    }
    // The directory path as the record holds it: the root, a backslash and
    // the name's leading segments as written.
    WideString pinned(const std::string& below_root) const
    {
        WideString path = root();
        if (!below_root.empty())
            path += to_wide("\\" + below_root);
        return path;
    }
    bool holds_dir(const WideString& path) const
    {
        for (uint32_t i = 0; i < record_->dir_count; i++) {
            if (wide_equal(record_->dir_paths[i], path.c_str()))
                return true;
        }
        return false;
    }
};

struct RefusalCase {
    const char* what;
    std::function<void(const fs::path& tree, const fs::path& root)> build;
    std::string root; // below the scratch tree
    std::string name;
    uint32_t dirs_pinned; // by the refused call, which keeps them
};

void run_refusals(const std::vector<RefusalCase>& cases)
{
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tree;
        fs::create_directories(tree / "root");
        c.build(tree.path(), tree / "root");
        long before = count_open_handles();
        {
            ScratchRecord record;
            HANDLE file = open_anchored(record.get(), wide_path(tree / c.root).c_str(),
                                        to_wide(c.name).c_str());
            EXPECT_EQ(file, INVALID_HANDLE_VALUE);
            record.keep(file);
            EXPECT_EQ(record->dir_count, c.dirs_pinned);
            EXPECT_EQ(record->handle_count, record->dir_count);
            EXPECT_EQ(count_open_handles(),
                      before + (long)(record->handle_count + record->ancestor_count));
        }
        EXPECT_EQ(count_open_handles(), before);
    }
}

void must_link(bool made, const std::string& why)
{
    if (!made)
        throw std::runtime_error(why);
}

} // namespace

TEST_F(AnchoredOpen, RefusesWhatIsNotThereOrNotOfItsKind)
{
    const std::vector<RefusalCase> cases = {
        {"root missing", [](const fs::path&, const fs::path&) {}, "absent", "a", 0},
        {"root is a plain file", [](const fs::path& t, const fs::path&) { write_file(t / "plain", "x"); },
         "plain", "a", 0},
        {"missing file", [](const fs::path&, const fs::path&) {}, "root", "nope", 1},
        {"missing directory", [](const fs::path&, const fs::path&) {}, "root", "nodir/a", 1},
        {"directory in place of the file",
         [](const fs::path&, const fs::path& r) { fs::create_directories(r / "sub"); }, "root", "sub", 1},
        {"directory in place of the file, deeper",
         [](const fs::path&, const fs::path& r) { fs::create_directories(r / "a/b"); }, "root", "a/b", 2},
        {"file in place of a directory",
         [](const fs::path&, const fs::path& r) { write_file(r / "f", "x"); }, "root", "f/a", 1},
        {"file in place of a directory, backslash",
         [](const fs::path&, const fs::path& r) { write_file(r / "f", "x"); }, "root", "f\\a", 1},
        {"file missing below two new directories",
         [](const fs::path&, const fs::path& r) { fs::create_directories(r / "a/b"); }, "root",
         "a/b/missing", 3},
        {"file in place of the third directory",
         [](const fs::path&, const fs::path& r) { write_file(r / "a/b", "x"); }, "root", "a/b/c/x", 2},
        {"empty name names the root itself", [](const fs::path&, const fs::path&) {}, "root", "", 1},
    };
    run_refusals(cases);
}

TEST_F(AnchoredOpen, RefusesEveryLink)
{
    if (running_under_wine()) {
        GTEST_SKIP() << "Wine reports no reparse point through a handle: links cannot be told apart";
    }
    // A link made to a real directory or file of the scratch tree.
    auto dir_link = [](const std::string& link) {
        return [link](const fs::path& t, const fs::path& r) {
            write_file(t / "real/a", "inside");
            fs::create_directories((r.parent_path() / link).parent_path());
            std::string why;
            must_link(make_directory_symlink(t / "real", r.parent_path() / link, &why), why);
        };
    };
    auto file_link = [](const std::string& link, const std::string& target) {
        return [link, target](const fs::path& t, const fs::path& r) {
            write_file(t / "real/a", "inside");
            fs::create_directories((r / link).parent_path());
            std::string why;
            must_link(make_file_symlink(t / target, r / link, &why), why);
        };
    };
    const std::vector<RefusalCase> cases = {
        {"root is a directory link", dir_link("link"), "link", "a", 0},
        {"directory on the way is a link", dir_link("root/sub"), "root", "sub/a", 1},
        {"directory on the way is a link, backslash", dir_link("root/sub"), "root", "sub\\a", 1},
        {"deeper directory is a link", dir_link("root/d/sub"), "root", "d/sub/a", 2},
        {"file is a link", file_link("a", "real/a"), "root", "a", 1},
        {"file is a link, deeper", file_link("d/a", "real/a"), "root", "d/a", 2},
        {"file is a dangling link", file_link("a", "nowhere"), "root", "a", 1},
    };
    try {
        run_refusals(cases);
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << error.what();
    }
}

// The directory on the way is tested by its path and the file opened by its
// whole path again; in between, another thread keeps exchanging the real
// directory (holding a changed file) with a link to a decoy that holds the
// genuine bytes. No run may open the decoy: with a link followed at the
// second open, the changed installation would verify.
TEST_F(AnchoredOpen, NoRunReachesTheFileThroughALinkSwappedIn)
{
#ifdef _WIN32
    GTEST_SKIP() << "renameat2 and its exchange are Linux's; Wine reports no reparse point anyway";
#else
    write_file(root_dir_ / "d/file.bin", "changed");
    write_file(tree_ / "decoy/file.bin", "genuine");
    const Digest genuine = digest_from_hex(sha256_hex("genuine").c_str());
    unsigned opened = 0;
    unsigned through_link = 0;
    bool raced = race_a_swapped_link(
        root_dir_ / "d",
        [&] {
            ScratchRecord record;
            HANDLE file = open_anchored(record.get(), root().c_str(), QD_W("d/file.bin"));
            if (record.keep(file)) {
                opened++;
                through_link += file_digest_matches(file, genuine.data());
            }
        },
        [&](unsigned runs) {
            EXPECT_EQ(through_link, 0u) << "of " << runs << " runs, " << opened << " opened a file";
            opened = 0;
            through_link = 0;
        });
    if (!raced)
        GTEST_SKIP() << "the file system cannot exchange two names (the reason is printed above)";
#endif
}

// A name that folds to a pinned directory is not opened again, so the file
// below it is opened by its whole path: where "mql5" is a link beside the
// real "MQL5" (a case-sensitive file system), the link must not be followed.
TEST_F(AnchoredOpen, RefusesALinkWhoseNameFoldsToAPinnedDirectory)
{
    if (running_on_windows()) {
        GTEST_SKIP() << "a case-insensitive file system holds no two such names, and Wine reports "
               "no reparse point";
    }
    write_file(root_dir_ / "MQL5/a.ex5", "a");
    write_file(tree_ / "elsewhere/b.ex5", "b");
    std::string why;
    ASSERT_TRUE(make_directory_symlink(tree_ / "elsewhere", root_dir_ / "mql5", &why)) << why;
    for (const PathOpening& opening : path_openings()) {
        SCOPED_TRACE(opening.name);
        PathOpeningScope scope(opening);
        ScratchRecord record;
        ASSERT_TRUE(record.keep(open_anchored(record.get(), root().c_str(), QD_W("MQL5/a.ex5"))));
        ASSERT_EQ(record->dir_count, 2u);
        HANDLE b = open_anchored(record.get(), root().c_str(), QD_W("mql5/b.ex5"));
        EXPECT_EQ(b, INVALID_HANDLE_VALUE);
        record.keep(b);
        EXPECT_EQ(record->dir_count, 2u);
    }
}

TEST_F(AnchoredOpen, OpensAPlainFileAndPinsEachDirectoryOnce)
{
    write_file(root_dir_ / "top.bin", "top");
    write_file(root_dir_ / "sub/a", "alpha");
    write_file(root_dir_ / "sub/b", "beta");
    write_file(root_dir_ / "sub/x/c", "gamma");

    ASSERT_TRUE(record_.keep(open("top.bin")));
    EXPECT_EQ(record_->dir_count, 1u);
    EXPECT_TRUE(holds_dir(pinned("")));

    ASSERT_TRUE(record_.keep(open("sub/a")));
    ASSERT_TRUE(record_.keep(open("sub/b")));
    ASSERT_TRUE(record_.keep(open("sub\\a")));
    EXPECT_EQ(record_->dir_count, 2u);
    EXPECT_TRUE(holds_dir(pinned("sub")));

    // Separators are kept as written, so the two spellings are two paths.
    ASSERT_TRUE(record_.keep(open("sub/x/c")));
    ASSERT_TRUE(record_.keep(open("sub\\x\\c")));
    EXPECT_EQ(record_->dir_count, 4u);
    EXPECT_TRUE(holds_dir(pinned("sub/x")));
    EXPECT_TRUE(holds_dir(pinned("sub\\x")));
    // The root, sub and sub/x twice, and six files, each kept once; the
    // root's ancestors once, apart.
    EXPECT_EQ(record_->handle_count, 4u + 6u);
    EXPECT_EQ(record_->ancestor_count, ancestor_count(root_dir_));
    EXPECT_EQ(count_open_handles(), before_ + 10 + (long)record_->ancestor_count);
}

TEST_F(AnchoredOpen, GivesTheFileFromItsStart)
{
    write_file(root_dir_ / "d/data.bin", "contents");
    HANDLE file = open("d/data.bin");
    ASSERT_TRUE(record_.keep(file));
    char bytes[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, bytes, sizeof bytes, &read, NULL));
    EXPECT_EQ(std::string(bytes, read), "contents");
}

TEST_F(AnchoredOpen, AcceptsAHardLink)
{
    write_file(tree_ / "outside.bin", "shared");
    fs::create_directories(root_dir_ / "d");
    std::error_code error;
    fs::create_hard_link(tree_ / "outside.bin", root_dir_ / "d/linked.bin", error);
    if (error) {
        GTEST_SKIP() << "cannot make a hard link here: " << error.message().c_str();
    }
    EXPECT_TRUE(record_.keep(open("d/linked.bin")));
    EXPECT_EQ(record_->dir_count, 2u);
}

TEST_F(AnchoredOpen, PinsADirectoryOnceForTwoCasesOfItsName)
{
    write_file(root_dir_ / "Sub/a", "alpha");
    write_file(root_dir_ / "Sub/b", "beta");
    ASSERT_TRUE(record_.keep(open("Sub/a")));
    ASSERT_EQ(record_->dir_count, 2u);
    qd_fault_reset();
    HANDLE second = open("SUB/b");
    EXPECT_EQ(record_->dir_count, 2u);
    if (running_on_windows()) {
        EXPECT_TRUE(record_.keep(second));
        EXPECT_EQ(record_->handle_count, 4u);
    } else {
        // A case-sensitive file system has no "SUB"; the record still
        // answers for it, and only the file is asked for.
        record_.keep(second);
        if (FAULT_SWITCH_PRESENT) {
            EXPECT_EQ(qd_fault_calls(QD_FAULT_CREATE_FILE), 1u);
        }
        EXPECT_EQ(record_->handle_count, second == INVALID_HANDLE_VALUE ? 3u : 4u);
    }
}

TEST_F(AnchoredOpen, FindsPinnedDirectoriesBeforeTheLimit)
{
    write_file(root_dir_ / "a/f", "1");
    write_file(root_dir_ / "a/g", "2");
    write_file(root_dir_ / "b/f", "3");
    write_file(root_dir_ / "b/g", "4");
    write_file(root_dir_ / "c/f", "5");
    ASSERT_TRUE(record_.keep(open("a/f")));
    ASSERT_EQ(record_->dir_count, 2u);

    // The limit counts directory paths only. Holding 8192 real directory
    // handles would need as many descriptors as the system allows a process,
    // so the table is filled up with paths of directories that do not exist
    // and hold no handle; unpin_release frees them like any other.
    uint32_t handles = record_->handle_count;
    for (uint32_t i = record_->dir_count; i < MAX_PINNED_DIRS - 1; i++) {
        WideString path = root() + to_wide("\\filler-" + std::to_string(i));
        append_dir_path(record_.get(), wide_dup(path.c_str()));
    }
    ASSERT_EQ(record_->dir_count, MAX_PINNED_DIRS - 1);

    // The last free slot takes one more directory.
    ASSERT_TRUE(record_.keep(open("b/f")));
    EXPECT_EQ(record_->dir_count, MAX_PINNED_DIRS);
    EXPECT_TRUE(holds_dir(pinned("b")));
    EXPECT_EQ(record_->handle_count, handles + 2);

    // Full: what is pinned still opens; what needs one more does not.
    EXPECT_TRUE(record_.keep(open("a/g")));
    EXPECT_TRUE(record_.keep(open("B/g")) || !running_on_windows());
    long open_before = count_open_handles();
    qd_fault_reset();
    // A refusal asked for names the directory that found no slot.
    std::unique_ptr<Refusal> refusal(new Refusal());
    record_->refusal = refusal.get();
    EXPECT_EQ(open("c/f"), INVALID_HANDLE_VALUE);
    record_->refusal = nullptr;
    if (FAULT_SWITCH_PRESENT) {
        EXPECT_EQ(qd_fault_calls(QD_FAULT_CREATE_FILE), 0u);
    }
    EXPECT_EQ(record_->dir_count, MAX_PINNED_DIRS);
    EXPECT_EQ(count_open_handles(), open_before);
    EXPECT_EQ(refusal->reason, REFUSED_TOO_MANY_DIRECTORIES);
    EXPECT_TRUE(WideString(refusal->path) == pinned("c"));
}

TEST_F(AnchoredOpen, BoundsRootAndNameTogether)
{
    // A root string just short of the bound, and two real files whose names
    // bring root and name to 4093 and to 4094 units.
    WideString root = padded_root(root_dir_, MAX_JOINED_UNITS - 120);
    size_t name_units = MAX_JOINED_UNITS - root.size();
    std::string fits(name_units, 'f');
    std::string beyond(name_units + 1, 'f');
    write_file(root_dir_ / fits, "fits");
    write_file(root_dir_ / beyond, "beyond");

    qd_fault_reset();
    EXPECT_EQ(open_at(root, beyond), INVALID_HANDLE_VALUE);
    EXPECT_EQ(record_->dir_count, 0u);
    if (FAULT_SWITCH_PRESENT) {
        EXPECT_EQ(qd_fault_calls(QD_FAULT_CREATE_FILE), 0u);
    }
    EXPECT_TRUE(record_.keep(open_at(root, fits)));
    EXPECT_EQ(record_->dir_count, 1u);
}

TEST_F(AnchoredOpen, RefusesAFileThatAnotherHandleWrites)
{
    if (!running_on_windows()) {
        GTEST_SKIP() << "POSIX has no share modes: a writer never blocks a reader";
    }
    write_file(root_dir_ / "d/busy.bin", "busy");
    HANDLE writer = CreateFileW(wide_path(root_dir_ / "d/busy.bin").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, 0, NULL);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    HANDLE file = open("d/busy.bin");
    DWORD error = GetLastError();
    CloseHandle(writer);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, (DWORD)ERROR_SHARING_VIOLATION);
    record_.keep(file);
    EXPECT_EQ(record_->dir_count, 2u);
}

TEST_F(AnchoredOpen, HeldFileCannotBeChangedUntilUnpinned)
{
    if (!running_on_windows()) {
        GTEST_SKIP() << "POSIX has no share modes: a held descriptor keeps nobody from writing";
    }
    write_file(root_dir_ / "d/held.bin", "held");
    write_file(root_dir_ / "d/other.bin", "other");
    ASSERT_TRUE(record_.keep(open("d/held.bin")));
    ASSERT_TRUE(record_.keep(open("d/other.bin")));
    EXPECT_FALSE(try_overwrite(root_dir_ / "d/held.bin"));
    EXPECT_FALSE(try_delete(root_dir_ / "d/other.bin"));
    std::error_code error;
    fs::rename(root_dir_ / "d/held.bin", root_dir_ / "d/moved.bin", error);
    EXPECT_TRUE(error);
    record_.release();
    EXPECT_TRUE(try_overwrite(root_dir_ / "d/held.bin"));
    EXPECT_TRUE(try_delete(root_dir_ / "d/other.bin"));
}

// What another process may try on a directory on the way: refused while the
// record holds the directory, done once the record is released. The record
// is filled by a call refused at a missing file, so no file below the
// directories is open and the empty innermost one could be deleted.
struct DirectoryChange {
    const char* what;
    std::string from; // below the scratch tree
    std::string to;   // below the scratch tree; empty: delete the directory
};

TEST_F(AnchoredOpen, PinnedDirectoriesStayInPlaceUntilUnpinned)
{
    if (!running_on_windows()) {
        GTEST_SKIP() << "POSIX has no share modes: a descriptor keeps no directory in place";
    }
    const std::vector<DirectoryChange> cases = {
        {"root renamed", "root", "root-renamed"},
        {"root moved", "root", "aside/root"},
        {"subdirectory renamed", "root/sub", "root/sub-renamed"},
        {"subdirectory moved", "root/sub", "aside/sub"},
        {"nested directory renamed", "root/sub/deeper", "root/sub/deeper-renamed"},
        {"nested directory moved", "root/sub/deeper", "aside/deeper"},
        {"nested directory deleted", "root/sub/deeper", ""},
    };
    for (const DirectoryChange& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tree;
        fs::create_directories(tree / "root/sub/deeper");
        fs::create_directories(tree / "aside");
        auto change = [&] {
            return c.to.empty() ? try_delete(tree / c.from) : try_rename(tree / c.from, tree / c.to);
        };
        {
            ScratchRecord record;
            EXPECT_EQ(open_anchored(record.get(), wide_path(tree / "root").c_str(),
                                    QD_W("sub/deeper/missing")),
                      INVALID_HANDLE_VALUE);
            ASSERT_EQ(record->dir_count, 3u);
            EXPECT_FALSE(change());
            EXPECT_TRUE(fs::is_directory(tree / c.from));
        }
        EXPECT_TRUE(change());
    }
}

namespace {

// The file index of the directory that a handle or a path names.
unsigned long long file_index(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return 0;
    return ((unsigned long long)info.nFileIndexHigh << 32) | info.nFileIndexLow;
}

unsigned long long directory_index(const fs::path& path)
{
    HANDLE dir = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, NULL,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (dir == INVALID_HANDLE_VALUE)
        return 0;
    unsigned long long index = file_index(dir);
    CloseHandle(dir);
    return index;
}

// The current directory, for as long as the object lives.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const fs::path& path) : kept_(fs::current_path())
    {
        fs::current_path(path);
    }
    ~CurrentDirectory() { fs::current_path(kept_); }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    fs::path kept_;
};

} // namespace

// A root that is a bare drive, "P:", names the drive's current directory;
// the walk pins the drive's root directory "P:\" instead, and finds it there
// again. On Windows drive P is mapped to a scratch directory, and the current
// directory is one below its root. A POSIX path has no drives: there "P:" is
// a directory of that name in the current directory, which the walk names
// "P:\" all the same.
TEST(AnchoredOpenAtADrive, PinsTheDrivesRootDirectory)
{
    TempDir tree;
#ifdef _WIN32
    const fs::path drive_dir = tree / "drive";
    write_file(drive_dir / "sub/b", "beta");
    WineDrive drive('P', drive_dir);
    if (!drive.possible())
        GTEST_SKIP() << drive.why();
    ASSERT_TRUE(drive.mapped()) << drive.why();
    const fs::path current = "P:\\sub";
#else
    const fs::path drive_dir = tree / "P:";
    write_file(drive_dir / "sub/b", "beta");
    const fs::path current = tree.path();
#endif
    write_file(drive_dir / "a", "alpha");
    CurrentDirectory in(current);
    unsigned long long root_index = directory_index(drive_dir);
    unsigned long long sub_index = directory_index(drive_dir / "sub");
    {
        ScratchRecord record;
        EXPECT_TRUE(record.keep(open_anchored(record.get(), QD_W("P:"), QD_W("a"))));
        ASSERT_EQ(record->dir_count, 1u);
        EXPECT_EQ(from_wide(record->dir_paths[0]), "P:\\");
        EXPECT_NE(root_index, 0u);
        EXPECT_EQ(file_index(record->handles[0]), root_index);
        EXPECT_TRUE(record.keep(open_anchored(record.get(), QD_W("P:"), QD_W("sub/b"))));
        ASSERT_EQ(record->dir_count, 2u);
        EXPECT_EQ(from_wide(record->dir_paths[1]), "P:\\sub");
        EXPECT_EQ(file_index(record->handles[2]), sub_index);
        EXPECT_EQ(record->handle_count, 4u);
    }
}

// Each call of the layer that a successful opening makes, failed in turn:
// every one refuses, and nothing but the directories pinned before it stays.
TEST_F(AnchoredOpen, EveryFailingCallRefusesAndLeaksNothing)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    write_file(root_dir_ / "a/b/f.bin", "deep");
    const QdFaultPoint points[] = {QD_FAULT_CREATE_FILE, QD_FAULT_GET_FILE_INFORMATION,
                                   QD_FAULT_ALLOC};
    for (QdFaultPoint point : points) {
        for (FaultPersistence persistence : {FAULT_TRANSIENT, FAULT_PERSISTENT}) {
            SCOPED_TRACE("fault point " + std::to_string(point));
            std::unique_ptr<ScratchRecord> record;
            unsigned faulted = drive_fault_point(
                point, persistence, [&] { record.reset(new ScratchRecord); },
                [&] {
                    // Whatever fails, the record holds only directories it
                    // pinned and releases them; the file is the caller's.
                    HANDLE file = open_anchored(record->get(), root().c_str(), QD_W("a/b/f.bin"));
                    bool opened = record->keep(file);
                    EXPECT_LE((*record)->dir_count, 3u);
                    EXPECT_EQ((*record)->handle_count, (*record)->dir_count + (opened ? 1 : 0));
                    record.reset();
                    return opened;
                },
                [&](bool opened, unsigned nth, bool fired) {
                    // The root's ancestors are opened first, and one that
                    // cannot be is passed over.
                    bool ancestor_only = point == QD_FAULT_CREATE_FILE &&
                                         persistence == FAULT_TRANSIENT &&
                                         nth <= ancestor_count(root_dir_);
                    EXPECT_EQ(opened, !fired || ancestor_only);
                    EXPECT_EQ(count_open_handles(), before_);
                });
            EXPECT_GT(faulted, 0u) << "an opening never called fault point " << point;
        }
    }
    qd_fault_reset();
}
