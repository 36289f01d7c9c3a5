#include <gtest/gtest.h>

#include <set>

#include "tests/platform/layer_test_support.h"
#include "tests/support/case_name.h"
#include "tests/support/handle_counted_test.h"
#include "tests/support/path_openings.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

class FileOpen : public HandleCountedTest {
protected:
    void SetUp() override
    {
        HandleCountedTest::SetUp();
        write_file(dir / "file.txt", "contents");
        write_file(dir / "sub/inner.txt", "inner");
    }
    TempDir dir;
};

struct MissingCase {
    const char* name;
    const char* relative;
    DWORD flags;
    DWORD error;
};

void PrintTo(const MissingCase& c, std::ostream* os)
{
    *os << c.name;
}

class MissingObject : public FileOpen, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingObject, TellsAMissingFileFromAMissingPath)
{
    const MissingCase& c = GetParam();
    for (const PathOpening& opening : path_openings()) {
        SCOPED_TRACE(opening.name);
        PathOpeningScope scope(opening);
        SetLastError(0);
        HANDLE h = open_for_reading(wide_under(dir, c.relative), c.flags);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h);
        EXPECT_EQ(c.error, GetLastError());
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, MissingObject,
    ::testing::Values(
        MissingCase{"missing_file", "absent.txt", 0, ERROR_FILE_NOT_FOUND},
        MissingCase{"missing_file_no_follow", "absent.txt", FILE_FLAG_OPEN_REPARSE_POINT,
                    ERROR_FILE_NOT_FOUND},
        MissingCase{"missing_in_subdirectory", "sub/absent.txt", 0, ERROR_FILE_NOT_FOUND},
        MissingCase{"missing_parent", "nowhere/absent.txt", 0, ERROR_PATH_NOT_FOUND},
        MissingCase{"missing_grandparent", "nowhere/deeper/absent.txt",
                    FILE_FLAG_OPEN_REPARSE_POINT, ERROR_PATH_NOT_FOUND},
        MissingCase{"file_as_parent", "file.txt/absent.txt", 0, ERROR_PATH_NOT_FOUND}),
    CaseName());

TEST_F(FileOpen, BothSeparatorsWork)
{
    for (const char* relative : {"sub/inner.txt", "sub\\inner.txt"}) {
        WideString path = dir.root() + to_wide(std::string("\\") + relative);
        HANDLE h = open_for_reading(path, FILE_FLAG_OPEN_REPARSE_POINT);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << relative << " error " << GetLastError();
        EXPECT_EQ(0u, handle_attributes(h) & KIND_BITS);
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(FileOpen, DirectoryOpensOnlyWithBackupSemantics)
{
    SetLastError(0);
    HANDLE h = open_for_reading(wide_under(dir, "sub"), FILE_FLAG_OPEN_REPARSE_POINT);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

    h = open_directory(wide_under(dir, "sub"));
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, handle_attributes(h) & KIND_BITS);
    EXPECT_TRUE(CloseHandle(h));

    h = open_directory(dir.root());
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, handle_attributes(h) & KIND_BITS);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileOpen, InformationDescribesTheFile)
{
    write_file(dir / "sized.bin", std::string(70000, 'x'));
    std::filesystem::create_hard_link(dir / "sized.bin", dir / "hard.bin");
    HANDLE a = open_for_reading(wide_under(dir, "sized.bin"), FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE b = open_for_reading(wide_under(dir, "hard.bin"), FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE other = open_for_reading(wide_under(dir, "file.txt"), FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(INVALID_HANDLE_VALUE, a);
    ASSERT_NE(INVALID_HANDLE_VALUE, b);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    BY_HANDLE_FILE_INFORMATION ia, ib, io;
    ASSERT_TRUE(GetFileInformationByHandle(a, &ia));
    ASSERT_TRUE(GetFileInformationByHandle(b, &ib));
    ASSERT_TRUE(GetFileInformationByHandle(other, &io));
    EXPECT_EQ(0u, ia.dwFileAttributes & KIND_BITS);
    EXPECT_EQ(0u, ia.nFileSizeHigh);
    EXPECT_EQ(70000u, ia.nFileSizeLow);
    EXPECT_EQ(2u, ia.nNumberOfLinks);
    EXPECT_EQ(1u, io.nNumberOfLinks);
    // A hard link is the same file; another file is not.
    EXPECT_EQ(ia.dwVolumeSerialNumber, ib.dwVolumeSerialNumber);
    EXPECT_EQ(ia.nFileIndexLow, ib.nFileIndexLow);
    EXPECT_EQ(ia.nFileIndexHigh, ib.nFileIndexHigh);
    EXPECT_FALSE(ia.nFileIndexLow == io.nFileIndexLow && ia.nFileIndexHigh == io.nFileIndexHigh);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(a, &size));
    EXPECT_EQ(70000, size.QuadPart);
    for (HANDLE h : {a, b, other})
        EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileOpen, AttributesByName)
{
    EXPECT_EQ(0u, GetFileAttributesW(wide_under(dir, "file.txt").c_str()) & KIND_BITS);
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY,
              GetFileAttributesW(wide_under(dir, "sub").c_str()) & KIND_BITS);
    SetLastError(0);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(wide_under(dir, "absent").c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    SetLastError(0);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
              GetFileAttributesW(wide_under(dir, "nowhere/absent").c_str()));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
}

TEST_F(FileOpen, ClosingTwiceIsRefused)
{
    HANDLE h = open_for_reading(wide_under(dir, "file.txt"), FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_TRUE(CloseHandle(h));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

// Wine does not report reparse points through handles; these cases need the
// POSIX layer (or real Windows) to show.
class FileLink : public FileOpen {
protected:
    void SetUp() override
    {
        FileOpen::SetUp();
        if (running_on_windows())
            GTEST_SKIP() << "Wine does not report reparse points through handles";
        std::string why;
        if (!make_file_symlink(dir / "file.txt", dir / "file-link", &why) ||
            !make_directory_symlink(dir / "sub", dir / "dir-link", &why))
            GTEST_SKIP() << why;
    }
};

TEST_F(FileLink, OpenReparsePointOpensTheLinkItself)
{
    HANDLE h = open_for_reading(wide_under(dir, "file-link"), FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, handle_attributes(h) & KIND_BITS);
    EXPECT_TRUE(CloseHandle(h));

    h = open_directory(wide_under(dir, "dir-link"));
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    EXPECT_EQ(KIND_BITS, handle_attributes(h) & KIND_BITS);
    EXPECT_TRUE(CloseHandle(h));

    EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT,
              GetFileAttributesW(wide_under(dir, "file-link").c_str()) & KIND_BITS);
    EXPECT_EQ(KIND_BITS, GetFileAttributesW(wide_under(dir, "dir-link").c_str()) & KIND_BITS);
}

TEST_F(FileLink, LinkToMissingTargetStillOpensItself)
{
    std::string why;
    ASSERT_TRUE(make_file_symlink(dir / "gone", dir / "dangling", &why)) << why;
    HANDLE h = open_for_reading(wide_under(dir, "dangling"), FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, handle_attributes(h) & KIND_BITS);
    EXPECT_TRUE(CloseHandle(h));
}

// Windows would follow a link as the last component without the flag; the
// layer follows no link at all, so that what a caller tested by name is what
// it opens by name. The target still opens by its own name.
TEST_F(FileLink, WithoutTheFlagTheLinkIsRefusedNotFollowed)
{
    for (const PathOpening& opening : path_openings()) {
        SCOPED_TRACE(opening.name);
        PathOpeningScope scope(opening);
        SetLastError(0);
        EXPECT_EQ(INVALID_HANDLE_VALUE, open_for_reading(wide_under(dir, "file-link"), 0));
        EXPECT_EQ(ERROR_CANT_RESOLVE_FILENAME, GetLastError());
        SetLastError(0);
        EXPECT_EQ(INVALID_HANDLE_VALUE,
                  open_for_reading(wide_under(dir, "dir-link"), FILE_FLAG_BACKUP_SEMANTICS));
        EXPECT_EQ(ERROR_CANT_RESOLVE_FILENAME, GetLastError());

        HANDLE h = open_for_reading(wide_under(dir, "file.txt"), 0);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
        char buffer[16];
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, NULL));
        EXPECT_EQ("contents", std::string(buffer, got));
        EXPECT_TRUE(CloseHandle(h));
    }
}

// A link before the last component refuses the path, with the flag or
// without; the link itself still opens as a reparse point.
TEST_F(FileLink, NoLinkOnTheWayIsFollowed)
{
    std::string why;
    ASSERT_TRUE(make_directory_symlink(dir.path(), dir / "sub/up", &why)) << why;
    const struct {
        const char* relative;
        DWORD flags;
    } refused[] = {
        {"dir-link/inner.txt", FILE_FLAG_OPEN_REPARSE_POINT},
        {"dir-link/inner.txt", 0},
        {"dir-link\\inner.txt", FILE_FLAG_OPEN_REPARSE_POINT},
        {"sub/up/file.txt", FILE_FLAG_OPEN_REPARSE_POINT},
        {"sub/up/sub/inner.txt", FILE_FLAG_OPEN_REPARSE_POINT},
        {"sub/up/dir-link", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT},
        {"sub/up/../file.txt", FILE_FLAG_OPEN_REPARSE_POINT},
        {"dir-link/", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT},
    };
    for (const PathOpening& opening : path_openings()) {
        PathOpeningScope scope(opening);
        for (const auto& c : refused) {
            SCOPED_TRACE(std::string(opening.name) + ": " + c.relative);
            SetLastError(0);
            HANDLE h = open_for_reading(wide_under(dir, c.relative), c.flags);
            EXPECT_EQ(INVALID_HANDLE_VALUE, h);
            EXPECT_EQ(ERROR_CANT_RESOLVE_FILENAME, GetLastError());
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        }
        SCOPED_TRACE(opening.name);
        HANDLE link = open_directory(wide_under(dir, "sub/up"));
        ASSERT_NE(INVALID_HANDLE_VALUE, link) << GetLastError();
        EXPECT_EQ(KIND_BITS, handle_attributes(link) & KIND_BITS);
        EXPECT_TRUE(CloseHandle(link));
        HANDLE real = open_for_reading(wide_under(dir, "sub/../sub/inner.txt"),
                                       FILE_FLAG_OPEN_REPARSE_POINT);
        ASSERT_NE(INVALID_HANDLE_VALUE, real) << GetLastError();
        EXPECT_EQ(0u, handle_attributes(real) & KIND_BITS);
        EXPECT_TRUE(CloseHandle(real));
    }
}

TEST_F(FileLink, DirectoryLinkIsADirectoryAndNeedsBackupSemantics)
{
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              open_for_reading(wide_under(dir, "dir-link"), FILE_FLAG_OPEN_REPARSE_POINT));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

#ifndef _WIN32
std::set<int> open_descriptors()
{
    std::set<int> fds;
    DIR* d = opendir("/proc/self/fd");
    int own = dirfd(d);
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] != '.' && atoi(e->d_name) != own)
            fds.insert(atoi(e->d_name));
    }
    closedir(d);
    return fds;
}
#endif

TEST_F(FileOpen, FifoNeitherBlocksNorPassesAsAFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs are a POSIX object";
#else
    std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const PathOpening& opening : path_openings()) {
        SCOPED_TRACE(opening.name);
        PathOpeningScope scope(opening);
        for (DWORD flags : {0u, (DWORD)FILE_FLAG_OPEN_REPARSE_POINT}) {
            SetLastError(0);
            EXPECT_EQ(INVALID_HANDLE_VALUE, open_for_reading(wide_under(dir, "pipe"), flags));
            EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
        }
        SetLastError(0);
        EXPECT_EQ(INVALID_HANDLE_VALUE, open_directory(wide_under(dir, "pipe")));
        EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
        // A FIFO on the way is no directory.
        SetLastError(0);
        EXPECT_EQ(INVALID_HANDLE_VALUE,
                  open_for_reading(wide_under(dir, "pipe/file.txt"), FILE_FLAG_OPEN_REPARSE_POINT));
        EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
    }
    DWORD attributes = GetFileAttributesW(wide_under(dir, "pipe").c_str());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_EQ(FILE_ATTRIBUTE_DEVICE, attributes);
#endif
}

// A socket and a device, opened for their data, for their attributes or as
// directories, are refused as the FIFO is, on either way of opening. The
// device is a node of the null device in the tree where the test may make
// one, else the system's own.
TEST_F(FileOpen, SocketsAndDevicesPassNeitherAsFilesNorAsDirectories)
{
#ifdef _WIN32
    GTEST_SKIP() << "sockets and device nodes in a directory are POSIX objects";
#else
    std::string socket_path = (dir / "socket").string();
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(0, bind(listener, (const struct sockaddr*)&address, sizeof address));
    close(listener);
    std::filesystem::path device = dir / "null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        device = "/dev/null";
    struct stat st;
    ASSERT_EQ(0, lstat(device.c_str(), &st));
    ASSERT_TRUE(S_ISCHR(st.st_mode)) << device;

    const struct {
        const char* name;
        DWORD access;
        DWORD flags;
    } openings[] = {
        {"data", GENERIC_READ, 0},
        {"data, the object itself", GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT},
        {"attributes", FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT},
        {"directory", FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT},
    };
    for (const std::filesystem::path& object : {dir / "socket", device}) {
        for (const PathOpening& opening : path_openings()) {
            PathOpeningScope scope(opening);
            for (const auto& o : openings) {
                SCOPED_TRACE(object.string() + ", " + opening.name + ", " + o.name);
                SetLastError(0);
                HANDLE h = CreateFileW(wide_path(object).c_str(), o.access, FILE_SHARE_READ, NULL,
                                       OPEN_EXISTING, o.flags, NULL);
                EXPECT_EQ(INVALID_HANDLE_VALUE, h);
                EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
                if (h != INVALID_HANDLE_VALUE)
                    CloseHandle(h);
            }
        }
        EXPECT_EQ(FILE_ATTRIBUTE_DEVICE, GetFileAttributesW(wide_path(object).c_str()));
    }
#endif
}

TEST_F(FileOpen, DescriptorsAreCloseOnExec)
{
#ifdef _WIN32
    GTEST_SKIP() << "handle inheritance on Windows is asked for per handle; none is";
#else
    // Each handle holds one descriptor; the walk keeps none of its own.
    for (const PathOpening& opening : path_openings()) {
        SCOPED_TRACE(opening.name);
        PathOpeningScope scope(opening);
        std::set<int> before = open_descriptors();
        HANDLE handles[] = {
            open_for_reading(wide_under(dir, "sub/inner.txt"), FILE_FLAG_OPEN_REPARSE_POINT),
            CreateFileW(wide_under(dir, "file.txt").c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL),
            open_directory(wide_under(dir, "sub")),
        };
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((dir.root() + QD_W("\\*")).c_str(), &data);
        ASSERT_NE(INVALID_HANDLE_VALUE, find);
        std::set<int> during = open_descriptors();
        size_t fresh = 0;
        for (int fd : during) {
            if (before.count(fd) != 0)
                continue;
            fresh++;
            EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
        }
        EXPECT_EQ(4u, fresh);
        for (HANDLE h : handles) {
            ASSERT_NE(INVALID_HANDLE_VALUE, h);
            EXPECT_TRUE(CloseHandle(h));
        }
        EXPECT_TRUE(FindClose(find));
        EXPECT_EQ(before, open_descriptors());
    }
#endif
}

TEST_F(FileOpen, UnpairedSurrogateIsNoName)
{
#ifdef _WIN32
    GTEST_SKIP() << "NTFS names may hold unpaired surrogates; only the POSIX layer refuses them";
#else
    WideString path = dir.root() + QD_W("\\x");
    path.push_back((qd_wchar)0xD800);
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, open_for_reading(path, FILE_FLAG_OPEN_REPARSE_POINT));
    EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
#endif
}

TEST_F(FileOpen, OnlyReadingIsOffered)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows opens for writing; the POSIX layer offers reading only";
#else
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileW(wide_under(dir, "file.txt").c_str(), GENERIC_WRITE, 0, NULL,
                          OPEN_EXISTING, 0, NULL));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileW(wide_under(dir, "new.txt").c_str(), GENERIC_READ, 0, NULL, CREATE_NEW,
                          0, NULL));
    EXPECT_FALSE(std::filesystem::exists(dir / "new.txt"));
#endif
}

} // namespace
