// qd_verify_release: the point-in-time answer of the exported interface.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "api/exports.h"
#include "tests/driver/driver_test_support.h"

#include "tests/support/fault_switch.h"

namespace fs = std::filesystem;

namespace {

TEST(ReleaseExport, NullAndEmptyRootsTouchNothing)
{
    qd_fault_reset();
    const qd_wchar empty[1] = {0};
    EXPECT_EQ(0, qd_verify_release(nullptr));
    EXPECT_EQ(0, qd_verify_release(empty));
    if (FAULT_SWITCH_PRESENT) {
        EXPECT_EQ(0u, qd_fault_calls(QD_FAULT_ALLOC));
        EXPECT_EQ(0u, qd_fault_calls(QD_FAULT_CREATE_FILE));
    }
}

TEST(ReleaseExport, IntactTwiceThenEverythingIsFree)
{
    TestInstallation installation;
    installation.write();
    long before = count_open_handles();
    EXPECT_EQ(1, qd_verify_release(installation.root().c_str()));
    EXPECT_EQ(1, qd_verify_release(installation.root().c_str()));
    EXPECT_EQ(before, count_open_handles());

    std::error_code error;
    fs::rename(installation / "native-integrity.sig", installation / "moved.sig", error);
    EXPECT_FALSE(error) << error.message();
    for (const ReleaseFile& file : installation.files)
        EXPECT_TRUE(try_delete(installation / file.path)) << file.path;
    EXPECT_TRUE(try_delete(installation / "native-integrity.txt"));
}

TEST(ReleaseExport, RefusalLeavesNothingOpen)
{
    TestInstallation installation;
    installation.write();
    write_file(installation / "varnel.json", "changed");
    long before = count_open_handles();
    EXPECT_EQ(0, qd_verify_release(installation.root().c_str()));
    EXPECT_EQ(before, count_open_handles());
    EXPECT_TRUE(try_delete(installation / "varnel.json"));
}

// Whatever the answer, the thread's last error is the caller's own again: the
// code a failed platform call left would tell which check refused.
TEST(ReleaseExport, LeavesTheCallersLastErrorAsItWas)
{
    struct ErrorCase {
        const char* what;
        std::function<void(const TestInstallation&)> tamper;
        int expected;
    };
    const ErrorCase cases[] = {
        {"intact, no data directory", [](const TestInstallation&) {}, 1},
        {"listed file missing",
         [](const TestInstallation& i) { fs::remove(i / "_brannock/runtime.py"); }, 0},
        {"listed file changed",
         [](const TestInstallation& i) { write_file(i / "osterly.json", "changed"); }, 0},
        {"signature of other bytes",
         [](const TestInstallation& i) { write_file(i / "native-integrity.sig", std::string(64, 'x')); },
         0},
        {"no manifest", [](const TestInstallation& i) { fs::remove(i / "native-integrity.txt"); },
         0},
        {"root missing", [](const TestInstallation& i) { fs::remove_all(i.directory().path()); },
         0},
    };
    const DWORD callers_error = 0x2A5u;
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestInstallation installation;
        installation.write();
        c.tamper(installation);
        SetLastError(callers_error);
        EXPECT_EQ(c.expected, qd_verify_release(installation.root().c_str()));
        EXPECT_EQ(callers_error, GetLastError());
    }
}

TEST(ReleaseExport, ConcurrentCallsOnOneRootAllSucceed)
{
    TestInstallation installation;
    installation.write();
    const WideString root = installation.root();
    std::atomic<int> verified{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&] { verified += qd_verify_release(root.c_str()); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(8, verified.load());
}

TEST(ReleaseExport, RootPinnedByAnotherVerificationStillVerifies)
{
    TestInstallation installation;
    installation.write();
    PinnedRelease* held = verify_installation(installation.root().c_str());
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(1, qd_verify_release(installation.root().c_str()));
    unpin_release(held);
}

#ifndef _WIN32
// A POSIX caller names the root by its host path. A directory named "bs\x",
// holding a changed copy of the release, lies beside the intact ".../bs/x"
// that the Windows form of its path would name: it is refused, with
// nothing opened below it, and the decoy's answer is not given for it.
TEST(ReleaseExport, HostRootHoldingABackslashIsRefusedNotAnsweredForTheDecoy)
{
    TempDir scratch;
    TestInstallation installation;
    installation.write();
    fs::create_directories(scratch / "bs");
    fs::rename(installation.directory().path(), scratch / "bs" / "x");
    const fs::path decoy = scratch / "bs" / "x";
    ASSERT_EQ(1, qd_verify_release(wide_path(decoy).c_str())) << "the decoy does not verify";

    const fs::path root = scratch.path() / "bs\\x";
    fs::copy(decoy, root, fs::copy_options::recursive);
    write_file(root / "osterly.json", "changed");
    qd_fault_reset();
    const DWORD callers_error = 0x2A5u;
    SetLastError(callers_error);
    EXPECT_EQ(0, qd_verify_release(wide_path(root).c_str()));
    EXPECT_EQ(callers_error, GetLastError());
    if (FAULT_SWITCH_PRESENT) {
        EXPECT_EQ(0u, qd_fault_calls(QD_FAULT_CREATE_FILE));
    }
}
#endif

} // namespace
