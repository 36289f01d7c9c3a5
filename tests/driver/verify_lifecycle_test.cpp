// What a verification leaves behind: on success the pinned record in its
// fixed order, on failure nothing at all.
#include "tests/driver/driver_test_support.h"

namespace fs = std::filesystem;

namespace {

bool is_directory_handle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(VerifiedRecord, HoldsHandlesInTheirFixedOrder)
{
    TestInstallation installation;
    installation.write();
    PinnedRelease* record = verify_installation(installation.root().c_str());
    ASSERT_NE(nullptr, record);

    // The standard release: six root files and mql5/, _brannock/, _brannock/lib/.
    const WideString root = installation.root();
    const WideString expected_dirs[] = {root, root + QD_W("\\mql5"), root + QD_W("\\_brannock"),
                                        root + QD_W("\\_brannock/lib")};
    ASSERT_EQ(4u, record->dir_count);
    for (uint32_t i = 0; i < record->dir_count; i++)
        EXPECT_TRUE(WideString(record->dir_paths[i]) == expected_dirs[i]) << "directory " << i;

    ASSERT_EQ(installation.files.size(), record->entry_count);
    for (uint32_t i = 0; i < record->entry_count; i++)
        EXPECT_EQ(installation.files[i].path, from_wide(record->entry_paths[i]));

    // Root, manifest, signature, then each entry's new directories before its file.
    const bool directory_at[] = {true,  false, false, false, false, false, false, false,
                                 true,  false, true,  false, true,  false};
    ASSERT_EQ(sizeof directory_at, record->handle_count);
    for (uint32_t i = 0; i < record->handle_count; i++)
        EXPECT_EQ(directory_at[i], is_directory_handle(record->handles[i])) << "handle " << i;
    // Apart from them, every ancestor of the root.
    ASSERT_EQ(ancestor_count(installation.directory().path()), record->ancestor_count);
    for (uint32_t i = 0; i < record->ancestor_count; i++)
        EXPECT_TRUE(is_directory_handle(record->ancestor_handles[i])) << "ancestor " << i;

    unpin_release(record);
}

TEST(VerifiedRecord, PinsTheReleaseUntilUnpinned)
{
    if (!running_on_windows())
        GTEST_SKIP() << "POSIX has no share modes: only Windows pins files";
    TestInstallation installation;
    installation.write();
    PinnedRelease* record = verify_installation(installation.root().c_str());
    ASSERT_NE(nullptr, record);
    for (const char* path : {"osterly.json", "_brannock/lib/helpers.py", "native-integrity.txt"}) {
        EXPECT_FALSE(try_overwrite(installation / path)) << path;
        EXPECT_FALSE(try_delete(installation / path)) << path;
    }
    unpin_release(record);
    for (const char* path : {"osterly.json", "_brannock/lib/helpers.py", "native-integrity.txt"}) {
        EXPECT_TRUE(try_overwrite(installation / path)) << path;
        EXPECT_TRUE(try_delete(installation / path)) << path;
    }
}

TEST(VerifiedRecord, KeepsEveryDirectoryInPlaceUntilUnpinned)
{
    if (!running_on_windows())
        GTEST_SKIP() << "POSIX has no share modes: a descriptor keeps no directory in place";
    TestInstallation installation;
    installation.write();
    PinnedRelease* record = verify_installation(installation.root().c_str());
    ASSERT_NE(nullptr, record);
    // Inner directories first, so that each rename after the release finds
    // its directory where it was.
    const char* const dirs[] = {"mql5", "_brannock/lib", "_brannock"};
    for (const char* dir : dirs)
        EXPECT_FALSE(try_rename(installation / dir, installation / (std::string(dir) + ".moved")))
            << dir;
    unpin_release(record);
    for (const char* dir : dirs)
        EXPECT_TRUE(try_rename(installation / dir, installation / (std::string(dir) + ".moved")))
            << dir;
}

// The root's ancestors are held only as far as they can be opened: one that
// another handle shares with no reader changes no answer, and the others are
// held still.
TEST(VerifiedRecord, RootWhoseParentCannotBeOpenedStillVerifies)
{
    if (!running_on_windows())
        GTEST_SKIP() << "POSIX has no share modes: nothing keeps a directory from being opened";
    TestInstallation installation;
    installation.write();
    TempDir scratch;
    const fs::path grandparent = scratch / "grand";
    const fs::path parent = grandparent / "parent";
    fs::create_directories(parent);
    fs::rename(installation.directory().path(), parent / "inst");
    HANDLE unshared = CreateFileW(wide_path(parent).c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, unshared);
    const WideString root = wide_path(parent / "inst");
    PinnedRelease* record = verify_installation(root.c_str());
    EXPECT_NE(nullptr, record);
    if (record != nullptr) {
        EXPECT_EQ(ancestor_count(parent / "inst") - 1, record->ancestor_count);
        EXPECT_FALSE(try_rename(grandparent, scratch / "grand.moved"));
        unpin_release(record);
    }
    CloseHandle(unshared);
    EXPECT_TRUE(try_rename(grandparent, scratch / "grand.moved"));
}

TEST(FailedVerification, LeavesEveryFileFreeAtOnce)
{
    TestInstallation installation;
    installation.write();
    // Fails at the scan, after every listed file was opened and hashed.
    write_file(installation / "_brannock/unlisted.py", "");
    long before = count_open_handles();
    EXPECT_EQ(nullptr, verify_installation(installation.root().c_str()));
    EXPECT_EQ(before, count_open_handles());
    for (const ReleaseFile& file : installation.files) {
        EXPECT_TRUE(try_overwrite(installation / file.path)) << file.path;
        EXPECT_TRUE(try_delete(installation / file.path)) << file.path;
    }
    std::error_code error;
    fs::rename(installation / "_brannock", installation / "moved", error);
    EXPECT_FALSE(error) << error.message();
}

} // namespace
