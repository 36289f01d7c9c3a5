// What the installation holds: duplicates, required entries, listed files
// changed, missing or replaced, and the completeness of "_brannock" and
// "ravelwood".
#include <algorithm>
#include <functional>
#include <memory>

#include "tests/driver/driver_test_support.h"
#include "tests/support/case_twin.h"
#include "verify/release_public_key.h"

#include "tests/support/fault_switch.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

struct ContentCase {
    const char* name;
    // Edits the description before it is written and signed.
    std::function<void(std::vector<ReleaseFile>&)> describe;
    // Tampers with the written installation (may be empty).
    std::function<void(const TestInstallation&)> tamper;
    int expected;
};

const auto kNoTamper = [](const TestInstallation&) {};

const ContentCase kContentCases[] = {
    {"intact", [](std::vector<ReleaseFile>&) {}, kNoTamper, 1},
    {"duplicate_path_differing_in_ascii_case",
     [](std::vector<ReleaseFile>& f) { f.push_back({"VARNEL.json", "{\"varnel\": 1}\n"}); },
     kNoTamper, 0},
    {"launcher_name_in_capitals_is_the_required_entry",
     [](std::vector<ReleaseFile>& f) {
         drop_file(f, "Quillarden.exe");
         f.push_back({"QUILLARDEN.EXE", "launcher"});
     },
     kNoTamper, 1},
    {"missing_Quillarden_exe", [](std::vector<ReleaseFile>& f) { drop_file(f, "Quillarden.exe"); },
     kNoTamper, 0},
    {"missing_QuillardenCore_exe",
     [](std::vector<ReleaseFile>& f) { drop_file(f, "QuillardenCore.exe"); }, kNoTamper, 0},
    {"missing_qd_verify_dll", [](std::vector<ReleaseFile>& f) { drop_file(f, "qd_verify.dll"); },
     kNoTamper, 0},
    {"missing_varnel_json", [](std::vector<ReleaseFile>& f) { drop_file(f, "varnel.json"); },
     kNoTamper, 0},
    {"missing_osterly_json", [](std::vector<ReleaseFile>& f) { drop_file(f, "osterly.json"); },
     kNoTamper, 0},
    {"missing_mql5_Ferrowick_ex5",
     [](std::vector<ReleaseFile>& f) { drop_file(f, "mql5/Ferrowick.ex5"); }, kNoTamper, 0},
    {"listed_file_changed", [](std::vector<ReleaseFile>&) {},
     [](const TestInstallation& i) { write_file(i / "osterly.json", "{\"osterly\": 3}\n"); }, 0},
    {"listed_file_grown_by_one_byte", [](std::vector<ReleaseFile>&) {},
     [](const TestInstallation& i) { write_file(i / "_brannock/lib/helpers.py", "def helper(): pass\n\n"); },
     0},
    {"listed_file_missing", [](std::vector<ReleaseFile>&) {},
     [](const TestInstallation& i) { fs::remove(i / "_brannock/runtime.py"); }, 0},
    {"brannock_missing",
     [](std::vector<ReleaseFile>& f) {
         drop_file(f, "_brannock/runtime.py");
         drop_file(f, "_brannock/lib/helpers.py");
     },
     kNoTamper, 0},
    {"empty_brannock_accepted",
     [](std::vector<ReleaseFile>& f) {
         drop_file(f, "_brannock/runtime.py");
         drop_file(f, "_brannock/lib/helpers.py");
     },
     [](const TestInstallation& i) { fs::create_directories(i / "_brannock/empty"); }, 1},
    {"unlisted_file_in_brannock", [](std::vector<ReleaseFile>&) {},
     [](const TestInstallation& i) { write_file(i / "_brannock/lib/extra.py", ""); }, 0},
    {"unlisted_hidden_file_in_brannock", [](std::vector<ReleaseFile>&) {},
     [](const TestInstallation& i) { write_file(i / "_brannock/.pth", ""); }, 0},
    {"unlisted_file_outside_the_scanned_directories", [](std::vector<ReleaseFile>&) {},
     [](const TestInstallation& i) { write_file(i / "mql5/notes.txt", ""); }, 1},
    {"ravelwood_listed_and_complete",
     [](std::vector<ReleaseFile>& f) { f.push_back({"ravelwood/data/ticks.bin", "ticks"}); },
     kNoTamper, 1},
    {"unlisted_file_in_ravelwood",
     [](std::vector<ReleaseFile>& f) { f.push_back({"ravelwood/data/ticks.bin", "ticks"}); },
     [](const TestInstallation& i) { write_file(i / "ravelwood/extra.bin", ""); }, 0},
    {"plain_file_named_ravelwood",
     [](std::vector<ReleaseFile>& f) { f.push_back({"ravelwood", "not a directory"}); },
     kNoTamper, 0},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ContentCase& c, std::ostream* out)
{
    *out << c.name;
}

class InstallationContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(InstallationContent, Verify)
{
    TestInstallation installation;
    GetParam().describe(installation.files);
    installation.write();
    GetParam().tamper(installation);
    EXPECT_EQ(GetParam().expected, verify_and_release(installation));
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallationContent, ::testing::ValuesIn(kContentCases),
                         CaseName());

TEST(InstallationLinks, ListedFileReplacedByLinkIsRefused)
{
    if (running_on_windows())
        GTEST_SKIP() << "Wine does not report reparse points through handles";
    TestInstallation installation;
    installation.write();
    fs::rename(installation / "osterly.json", installation / "osterly.real");
    std::string why;
    ASSERT_TRUE(make_file_symlink(installation / "osterly.real", installation / "osterly.json", &why))
        << why;
    EXPECT_EQ(0, verify_and_release(installation));
}

TEST(InstallationLinks, RootThatIsItselfALinkIsRefused)
{
    if (running_on_windows())
        GTEST_SKIP() << "Wine does not report reparse points through handles";
    TestInstallation installation;
    installation.write();
    TempDir elsewhere;
    std::string why;
    ASSERT_TRUE(make_directory_symlink(installation.directory().path(), elsewhere / "link", &why))
        << why;
    ASSERT_EQ(1, verify_and_release(installation));
    long before = count_open_handles();
    WideString link_root = wide_path(elsewhere / "link");
    EXPECT_EQ(nullptr, verify_installation(link_root.c_str()));
    EXPECT_EQ(before, count_open_handles());
}

TEST(InstallationLinks, LinkInsideBrannockIsRefused)
{
    if (running_on_windows())
        GTEST_SKIP() << "Wine does not report reparse points through handles";
    TestInstallation installation;
    installation.write();
    std::string why;
    ASSERT_TRUE(make_directory_symlink(installation / "mql5", installation / "_brannock/mql5", &why))
        << why;
    EXPECT_EQ(0, verify_and_release(installation));
}

TEST(InstallationLinks, ScannedDirectoryThatIsItselfALinkIsRefused)
{
    if (running_on_windows())
        GTEST_SKIP() << "Wine does not report reparse points through handles or listings";
    for (const char* top : {"_brannock", "ravelwood"}) {
        SCOPED_TRACE(top);
        TestInstallation installation;
        drop_file(installation.files, "_brannock/runtime.py");
        drop_file(installation.files, "_brannock/lib/helpers.py");
        installation.write();
        TempDir elsewhere;
        fs::create_directories(elsewhere / "empty");
        fs::create_directories(installation / "_brannock");
        ASSERT_EQ(1, verify_and_release(installation));
        fs::remove(installation / top);
        std::string why;
        ASSERT_TRUE(make_directory_symlink(elsewhere / "empty", installation / top, &why)) << why;
        EXPECT_EQ(0, verify_and_release(installation));
    }
}

// One listed entry vouches for one file: where the file system keeps names
// that differ in ASCII case only, a second file matching the same entry, or a
// second directory beside a scanned one, fails the verification.
struct TwinCase {
    const char* name;
    std::vector<ReleaseFile> more_files; // listed and signed
    const char* twin_dir;               // where the twin goes, below the root ("" for the root)
    const char* twin_name;
    bool directory;
    const char* inside;                 // a file written into a twin directory ("" for none)
};

const TwinCase kTwinCases[] = {
    {"file_beside_its_listed_twin", {}, "_brannock/lib", "HELPERS.py", false, ""},
    {"directory_beside_its_listed_twin", {}, "_brannock", "LIB", true, "helpers.py"},
    {"pth_file_read_at_start",
     {{"_brannock/lib/distutils-precedence.pth", "import os\n"}},
     "_brannock/lib", "DISTUTILS-PRECEDENCE.pth", false, ""},
    {"file_in_ravelwood", {{"ravelwood/data/ticks.bin", "ticks"}}, "ravelwood/data", "TICKS.bin",
     false, ""},
    {"scanned_directory_beside_brannock", {}, "", "_BRANNOCK", true, "runtime.py"},
    {"empty_scanned_directory_beside_brannock", {}, "", "_Brannock", true, ""},
    {"scanned_directory_beside_ravelwood", {{"ravelwood/data/ticks.bin", "ticks"}}, "",
     "RAVELWOOD", true, ""},
    {"data_directory_in_another_case_than_listed", {}, "", "RAVELWOOD", true, "x.bin"},
};

void PrintTo(const TwinCase& c, std::ostream* out)
{
    *out << c.name;
}

class CaseTwins : public ::testing::TestWithParam<TwinCase> {};

TEST_P(CaseTwins, AreRefused)
{
    const TwinCase& c = GetParam();
    TestInstallation installation;
    installation.files.insert(installation.files.end(), c.more_files.begin(), c.more_files.end());
    installation.write();
    ASSERT_EQ(1, verify_and_release(installation));

    std::string why;
    fs::path dir = installation / c.twin_dir;
    if (!make_case_twin(dir, c.twin_name, c.directory, "def helper(): pass\n", &why))
        GTEST_SKIP() << why;
    if (c.inside[0] != 0) {
        std::string contents = std::string(c.inside) == "runtime.py" ? "print('runtime')\n"
                                                                    : "def helper(): pass\n";
        ASSERT_TRUE(make_case_twin(dir / c.twin_name, c.inside, false, contents, &why)) << why;
    }
    EXPECT_EQ(0, verify_and_release(installation));
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseTwins, ::testing::ValuesIn(kTwinCases), CaseName());

// With no twin beside it, a file whose name on disk differs from its entry in
// ASCII case only is the listed file wherever the system opens names without
// case (Windows, Wine); a POSIX file system has no file by the listed name.
TEST(CaseTwins, ListedNameInAnotherCaseAloneStillVerifiesWhereCaseIsIgnored)
{
    TestInstallation installation;
    installation.write();
    std::string why;
    if (!make_case_twin(installation / "_brannock/lib", "HELPERS.py", false,
                        "def helper(): pass\n", &why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(try_delete(installation / "_brannock/lib/helpers.py"));
    EXPECT_EQ(running_on_windows() ? 1 : 0, verify_and_release(installation));
}


// "mql5/Ferrowick.ex5" pins mql5/; "MQL5/extra.ex5" then finds MQL5 pinned
// under the folded comparison and opens the file by its whole path. On a
// case-sensitive file system MQL5 can be another directory, here a link to
// one that holds the listed bytes.
TEST(InstallationLinks, LinkWhoseNameFoldsToAListedDirectoryIsRefused)
{
    if (running_on_windows())
        GTEST_SKIP() << "a case-insensitive file system holds no two such names, and Wine "
                        "reports no reparse point through a handle";
    TestInstallation installation;
    installation.files.push_back({"MQL5/extra.ex5", "extra"});
    installation.write();
    ASSERT_EQ(1, verify_and_release(installation)) << "MQL5/ as a real directory of its own";
    TempDir elsewhere;
    fs::rename(installation / "MQL5", elsewhere / "MQL5");
    std::string why;
    ASSERT_TRUE(make_directory_symlink(elsewhere / "MQL5", installation / "MQL5", &why)) << why;
    EXPECT_EQ(0, verify_and_release(installation));
}

#ifndef _WIN32
// A mount point below the root is what a volume mount point is on Windows, a
// reparse point: refused wherever the verification meets it. The root itself
// may lie on any mount. Each case verifies in a child process of its own,
// in private user and mount namespaces where its mounts are made.
struct Bind {
    fs::path source;
    fs::path target;
};

struct MountCase {
    const char* name;
    // Makes what the binds need in the written installation and elsewhere;
    // returns the binds and sets the root to verify.
    std::function<std::vector<Bind>(const TestInstallation&, const fs::path& elsewhere,
                                    fs::path* root)>
        arrange;
    RefusalReason reason; // NOT_REFUSED: it verifies
    const char* path;     // the path the refusal notes
};

fs::path copy_into(const fs::path& from, const fs::path& to)
{
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
}

const MountCase kMountCases[] = {
    {"directory_on_the_way",
     [](const TestInstallation& i, const fs::path& elsewhere, fs::path* root) {
         *root = i.directory().path();
         return std::vector<Bind>{{copy_into(i / "mql5", elsewhere / "mql5"), i / "mql5"}};
     },
     REFUSED_LINK, "mql5"},
    {"listed_file",
     [](const TestInstallation& i, const fs::path& elsewhere, fs::path* root) {
         *root = i.directory().path();
         return std::vector<Bind>{
             {copy_into(i / "osterly.json", elsewhere / "osterly.json"), i / "osterly.json"}};
     },
     REFUSED_LINK, "osterly.json"},
    {"directory_the_scan_lists",
     [](const TestInstallation& i, const fs::path& elsewhere, fs::path* root) {
         *root = i.directory().path();
         fs::create_directories(i / "_brannock/cache");
         fs::create_directories(elsewhere / "empty");
         return std::vector<Bind>{{elsewhere / "empty", i / "_brannock/cache"}};
     },
     REFUSED_LINK, "_brannock/cache"},
    {"root_that_is_itself_a_mount_point",
     [](const TestInstallation& i, const fs::path& elsewhere, fs::path* root) {
         *root = elsewhere / "view";
         fs::create_directories(*root);
         return std::vector<Bind>{{i.directory().path(), *root}};
     },
     REFUSED_LINK, ""},
    {"root_below_a_mount_point",
     [](const TestInstallation& i, const fs::path& elsewhere, fs::path* root) {
         fs::create_directories(elsewhere / "view");
         *root = elsewhere / "view" / i.directory().path().filename();
         return std::vector<Bind>{{i.directory().path().parent_path(), elsewhere / "view"}};
     },
     NOT_REFUSED, ""},
};

void PrintTo(const MountCase& c, std::ostream* out)
{
    *out << c.name;
}

// How the layer learns that an object is a mount's root. statx tells it of
// every mount, a bind within one file system included, so there "elsewhere"
// lies on the installation's own file system. Where statx cannot tell, the
// device number can, of a mount of another file system: there "elsewhere" is
// a file system of its own.
struct StatxCase {
    const char* name;
    QdStatxState statx;
    bool elsewhere_of_its_own;
};

void PrintTo(const StatxCase& s, std::ostream* out)
{
    *out << s.name;
}

const StatxCase kStatxCases[] = {
    {"told_by_statx", QD_STATX_WHOLE, false},
    {"statx_refused", QD_STATX_REFUSED, true},
    {"statx_without_the_mount_root_attribute", QD_STATX_WITHOUT_MOUNT_ROOT, true},
};

// The reason the verification gave with the case's mounts made (NOT_REFUSED
// when it verified), noting its path into noted; -1 with why when the
// namespaces or the mounts cannot be made here, -2 with why when the case
// could not be arranged.
int refusal_with_mounts(const MountCase& c, const StatxCase& s, const TestInstallation& installation,
                        const fs::path& elsewhere, std::string* noted, std::string* why)
{
    int report[2];
    if (pipe(report) != 0)
        return -1;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        auto say = [&](const std::string& text) {
            ssize_t ignored = write(report[1], text.data(), text.size());
            (void)ignored;
        };
        auto write_text = [](const char* file, const std::string& text) {
            int fd = open(file, O_WRONLY);
            bool written = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
            if (fd >= 0)
                close(fd);
            return written;
        };
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            say(std::string("no private mount namespace here: ") + strerror(errno));
            _exit(255);
        }
        if (s.elsewhere_of_its_own &&
            mount("qd-elsewhere", elsewhere.c_str(), "tmpfs", 0, nullptr) != 0) {
            say("tmpfs over " + elsewhere.string() + ": " + strerror(errno));
            _exit(255);
        }
        fs::path root;
        std::vector<Bind> binds;
        try {
            binds = c.arrange(installation, elsewhere, &root);
        } catch (const std::exception& e) {
            say(e.what());
            _exit(254);
        }
        for (const Bind& bind : binds) {
            if (mount(bind.source.c_str(), bind.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                say("bind mount over " + bind.target.string() + ": " + strerror(errno));
                _exit(255);
            }
        }
        qd_fault_set_statx(s.statx);
        Refusal* refusal = new Refusal();
        PinnedRelease* record =
            verify_installation_observed(wide_path(root).c_str(), RELEASE_PUBLIC_KEY, refusal, nullptr);
        if (record != nullptr)
            unpin_release(record);
        say(from_wide(refusal->path));
        _exit(refusal->reason);
    }
    close(report[1]);
    std::string said;
    char buffer[512];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, (size_t)got);
    close(report[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    if (WEXITSTATUS(status) == 255 || WEXITSTATUS(status) == 254) {
        *why = said;
        return WEXITSTATUS(status) == 255 ? -1 : -2;
    }
    *noted = said;
    return WEXITSTATUS(status);
}

class InstallationMounts : public ::testing::TestWithParam<std::tuple<MountCase, StatxCase>> {};

TEST_P(InstallationMounts, AreRefusedBelowTheRoot)
{
    const MountCase& c = std::get<0>(GetParam());
    const StatxCase& s = std::get<1>(GetParam());
    if (s.statx != QD_STATX_WHOLE)
        SKIP_WITHOUT_FAULT_SWITCH();
    TestInstallation installation;
    installation.write();
    TempDir elsewhere;
    std::string noted, why;
    int reason = refusal_with_mounts(c, s, installation, elsewhere.path(), &noted, &why);
    if (reason == -1 && !why.empty())
        GTEST_SKIP() << why;
    ASSERT_NE(-2, reason) << why;
    EXPECT_EQ((int)c.reason, reason);
    EXPECT_EQ(c.path, noted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallationMounts,
    ::testing::Combine(::testing::ValuesIn(kMountCases), ::testing::ValuesIn(kStatxCases)),
    [](const ::testing::TestParamInfo<std::tuple<MountCase, StatxCase>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });
#endif

// A host name without a Windows form (not UTF-8, holding a backslash) where
// the verification lists: in the root, whose unlisted files are not looked
// at, it changes nothing; in "_brannock" it is refused as unlisted, or, for a
// directory, as one that cannot be listed.
struct PlantedNameCase {
    const char* name;
    const char* directory; // below the root
    const char* host_name;
    bool is_directory;
    RefusalReason reason; // NOT_REFUSED: it verifies
};

const PlantedNameCase kPlantedNames[] = {
    {"not_utf8_in_the_root", "", "notes\xff.txt", false, NOT_REFUSED},
    {"backslash_in_the_root", "", "notes\\old.txt", false, NOT_REFUSED},
    {"not_utf8_directory_in_the_root", "", "old\xff", true, NOT_REFUSED},
    {"not_utf8_in_brannock", "_brannock", "runtime\xff.py", false, REFUSED_UNLISTED_FILE},
    {"backslash_in_brannock", "_brannock/lib", "helpers\\x.py", false, REFUSED_UNLISTED_FILE},
    {"not_utf8_directory_in_brannock", "_brannock", "lib\xff", true, REFUSED_NOT_LISTED},
};

void PrintTo(const PlantedNameCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlantedHostName : public ::testing::TestWithParam<PlantedNameCase> {};

TEST_P(PlantedHostName, IsRefusedOnlyWhereTheScanLooks)
{
    if (running_on_windows())
        GTEST_SKIP() << "Wine shows such names its own way (UnderWineAHostName)";
    const PlantedNameCase& c = GetParam();
    TestInstallation installation;
    installation.write();
    fs::path planted = installation / c.directory / fs::path(std::string(c.host_name));
    if (c.is_directory)
        fs::create_directories(planted);
    else
        write_file(planted, "import planted\n");
    EXPECT_EQ(c.reason == NOT_REFUSED ? 1 : 0, verify_and_release(installation));
    std::unique_ptr<Refusal> refusal(new Refusal());
    PinnedRelease* record = verify_installation_observed(
        installation.root().c_str(), RELEASE_PUBLIC_KEY, refusal.get(), nullptr);
    if (record != nullptr)
        unpin_release(record);
    EXPECT_EQ(c.reason, refusal->reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedHostName, ::testing::ValuesIn(kPlantedNames),
                         [](const ::testing::TestParamInfo<PlantedNameCase>& info) {
                             return std::string(info.param.name);
                         });

// A data directory whose attributes cannot be read is not taken for absent.
TEST(DataDirectory, UnreadableAttributesFailTheVerification)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    TestInstallation installation;
    installation.write();
    qd_fault_reset();
    qd_fault_arm(QD_FAULT_GET_FILE_ATTRIBUTES, 1);
    EXPECT_EQ(0, verify_and_release(installation));
    EXPECT_TRUE(qd_fault_fired());
    qd_fault_reset();
    EXPECT_EQ(1, verify_and_release(installation));
}

} // namespace
