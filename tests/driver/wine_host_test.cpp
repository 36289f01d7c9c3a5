// What the verification can and cannot see when the Windows build runs under
// Wine on a Linux host, where such applications are often run. Each test
// makes on the host what a user of the host could make, and shows what the
// verification then answers. They run under Wine only: on Windows itself the
// link and directory tests elsewhere hold, and the POSIX build has its own.
#include <algorithm>

#include "tests/driver/driver_test_support.h"
#include "tests/support/wine_host.h"

namespace fs = std::filesystem;

namespace {

#define SKIP_UNLESS_UNDER_WINE()                                                                   \
    if (!running_under_wine())                                                                     \
    GTEST_SKIP() << "shows what a Linux host under Wine lets through"

std::vector<std::string> listed_names(const fs::path& directory)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((wide_path(directory) + QD_W("\\*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(from_wide(data.cFileName));
    while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

bool holds(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Wine reports no reparse point through a handle, so a link on the way to a
// listed file is taken for what it points to: the link refusal does not hold.
struct HostLinkCase {
    const char* name;
    const char* entry; // in the root: moved to ENTRY-real, and ENTRY made a link to it
};

const HostLinkCase kHostLinkCases[] = {
    {"listed_file", "osterly.json"},
    {"directory_on_the_way", "mql5"},
};

void PrintTo(const HostLinkCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnderWineAHostLink : public ::testing::TestWithParam<HostLinkCase> {};

TEST_P(UnderWineAHostLink, PassesAsItsTarget)
{
    SKIP_UNLESS_UNDER_WINE();
    const HostLinkCase& c = GetParam();
    TestInstallation installation;
    installation.write();
    const std::string real = std::string(c.entry) + "-real";
    fs::rename(installation / c.entry, installation / real);
    HostEntry link(installation.directory().path(), c.entry);
    std::string why;
    ASSERT_TRUE(make_host_symlink(installation.directory().path(), c.entry, real, &why)) << why;
    EXPECT_EQ(1, verify_and_release(installation))
        << "Wine now shows the link: docs/windows.md's Wine section must say so";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnderWineAHostLink, ::testing::ValuesIn(kHostLinkCases),
                         CaseName());

// Wine keeps the share modes of files, and of directories opened with list
// access as the pins are: a pinned file cannot be written, deleted or renamed,
// and the directory it lies in cannot be renamed for another to be put in
// its place, until the record is released.
TEST(UnderWine, APinnedFileAndItsDirectoryHold)
{
    SKIP_UNLESS_UNDER_WINE();
    TestInstallation installation;
    installation.write();
    PinnedRelease* record = verify_installation(installation.root().c_str());
    ASSERT_NE(nullptr, record);

    EXPECT_FALSE(try_overwrite(installation / "_brannock/lib/helpers.py"));
    EXPECT_FALSE(try_delete(installation / "_brannock/lib/helpers.py"));
    std::error_code error;
    fs::rename(installation / "_brannock/lib/helpers.py", installation / "_brannock/lib/moved.py",
               error);
    EXPECT_TRUE(error) << "a pinned file was renamed";
    fs::rename(installation / "_brannock/lib", installation / "_brannock/lib-away", error);
    EXPECT_TRUE(error) << "a pinned directory was renamed";

    unpin_release(record);
    fs::rename(installation / "_brannock/lib", installation / "_brannock/lib-away", error);
    EXPECT_FALSE(error) << "the directory stayed pinned: " << error.message();
}

// Windows asks for write-data access to cut a file short, which the pin's
// share mode refuses; Wine asks for none of it, and no access or share mode
// of the pinning handle that still lets the core program read the file
// stops it: a pinned file can be cut short while the record is held.
enum CutShortWay { TRUNCATE_ON_OPEN, CREATE_ALWAYS_ON_OPEN, END_OF_FILE_SET };

struct CutShortCase {
    const char* name;
    CutShortWay way;
    uint64_t size_after;
};

const CutShortCase kCutShortCases[] = {
    {"read_access_and_truncate_existing", TRUNCATE_ON_OPEN, 0},
    {"read_access_and_create_always", CREATE_ALWAYS_ON_OPEN, 0},
    {"write_attributes_and_set_end_of_file", END_OF_FILE_SET, 1},
};

void PrintTo(const CutShortCase& c, std::ostream* out)
{
    *out << c.name;
}

#ifdef _WIN32
// True when the way went through; the file's size is then read into *size.
bool cut_short(const fs::path& file, CutShortWay way, uint64_t* size)
{
    const DWORD all_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const std::wstring path = file.wstring();
    bool cut = false;
    HANDLE handle;
    if (way == END_OF_FILE_SET) {
        handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, all_sharing, NULL, OPEN_EXISTING,
                             0, NULL);
        LARGE_INTEGER at;
        at.QuadPart = 1;
        cut = handle != INVALID_HANDLE_VALUE && SetFilePointerEx(handle, at, NULL, FILE_BEGIN) &&
              SetEndOfFile(handle);
    } else {
        handle = CreateFileW(path.c_str(), GENERIC_READ, all_sharing, NULL,
                             way == TRUNCATE_ON_OPEN ? TRUNCATE_EXISTING : CREATE_ALWAYS, 0, NULL);
        cut = handle != INVALID_HANDLE_VALUE;
    }
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    std::error_code error;
    *size = fs::file_size(file, error);
    return cut && !error;
}
#endif

class UnderWineAPinnedFile : public ::testing::TestWithParam<CutShortCase> {};

TEST_P(UnderWineAPinnedFile, CanBeCutShort)
{
    SKIP_UNLESS_UNDER_WINE();
#ifdef _WIN32
    TestInstallation installation;
    installation.write();
    PinnedRelease* record = verify_installation(installation.root().c_str());
    ASSERT_NE(nullptr, record);
    const fs::path file = installation / "_brannock/lib/helpers.py";
    ASSERT_GT(fs::file_size(file), 1u);
    uint64_t size = 0;
    EXPECT_TRUE(cut_short(file, GetParam().way, &size))
        << "Wine now refuses it: docs/windows.md's Wine section must say so";
    EXPECT_EQ(GetParam().size_after, size);
    unpin_release(record);
#endif
}

INSTANTIATE_TEST_SUITE_P(Ways, UnderWineAPinnedFile, ::testing::ValuesIn(kCutShortCases),
                         [](const ::testing::TestParamInfo<CutShortCase>& info) {
                             return std::string(info.param.name);
                         });

// A host name that no Windows name stands for is shown under another one: a
// backslash, which Windows takes for a separator, stays in the name, so no
// Windows call reaches the file by it; bytes that are not UTF-8 are shown as
// U+FFFD. Planted in "_brannock", either is still an unlisted file there.
struct HostNameCase {
    const char* name;
    std::string host_name;
    std::string shown_name; // UTF-8
};

const HostNameCase kHostNameCases[] = {
    {"backslash", "run\\time.py", "run\\time.py"},
    {"invalid_utf8", "runtime\xff.py", "runtime\xef\xbf\xbd.py"},
    {"lone_continuation_byte", "\x80runtime.py", "\xef\xbf\xbdruntime.py"},
};

void PrintTo(const HostNameCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnderWineAHostName : public ::testing::TestWithParam<HostNameCase> {};

TEST_P(UnderWineAHostName, IsShownUnderAnotherNameAndStillRefusedUnlisted)
{
    SKIP_UNLESS_UNDER_WINE();
    const HostNameCase& c = GetParam();
    TestInstallation installation;
    installation.write();
    HostEntry planted(installation / "_brannock", c.host_name);
    std::string why;
    ASSERT_TRUE(make_host_file(installation / "_brannock", c.host_name, "import planted\n", &why))
        << why;
    EXPECT_TRUE(holds(listed_names(installation / "_brannock"), c.shown_name));
    EXPECT_EQ(0, verify_and_release(installation));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnderWineAHostName, ::testing::ValuesIn(kHostNameCases),
                         CaseName());

// The other side of the same mapping: a manifest may list the shown name
// (valid UTF-8 holding U+FFFD), and a host file whose name is not UTF-8 is
// then verified as that entry, though its own name is another.
TEST(UnderWineAHostName, NotUtf8VerifiesAsTheListedShownName)
{
    SKIP_UNLESS_UNDER_WINE();
    const std::string shown = "_brannock/runtime\xef\xbf\xbd.py";
    TestInstallation installation;
    installation.files.push_back({shown, "import listed\n"});
    installation.write();
    ASSERT_EQ(1, verify_and_release(installation));
    ASSERT_TRUE(try_delete(installation / shown));
    HostEntry planted(installation / "_brannock", "runtime\xff.py");
    std::string why;
    ASSERT_TRUE(make_host_file(installation / "_brannock", "runtime\xff.py", "import listed\n", &why))
        << why;
    EXPECT_EQ(1, verify_and_release(installation));
}

} // namespace
