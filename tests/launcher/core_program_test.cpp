// The launcher's start of the core program and its wait, on the stand-in,
// with the POSIX layer's WaitForSingleObject failed on purpose.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <errno.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <thread>

#endif

#include "launcher/core_program.h"
#include "tests/support/case_name.h"
#include "tests/support/fault_switch.h"
#include "tests/support/stub_process.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// run_core_program on the stand-in copied into the scratch directory as
// QuillardenCore.exe, with the layer's WaitForSingleObject failed on purpose.
class CoreProgramWait : public StubProcess {
protected:
    void SetUp() override
    {
        StubProcess::SetUp();
        fs::copy_file(build_path(QD_CORE_STUB_FILE), scratch / "QuillardenCore.exe");
        fs::permissions(scratch / "QuillardenCore.exe", fs::perms::owner_all);
        hold_until_released();
        qd_fault_reset();
    }
    void TearDown() override
    {
        qd_fault_reset();
        StubProcess::TearDown();
    }

    int run_core() { return run_core_program(scratch.root().c_str(), QD_W("")); }

    // run_core_program, with the stand-in let go as soon as the launcher
    // waits a second time, or else once run_core_program has returned.
    int run_core_releasing_on_second_wait()
    {
        std::atomic<bool> returned{false};
        std::thread releaser([this, &returned] {
            while (qd_fault_calls(QD_FAULT_WAIT) < 2 && !returned) {
                struct timespec pause = {0, 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
            release();
        });
        int code = run_core();
        returned = true;
        releaser.join();
        return code;
    }

    // Reaps what the launcher left running or unreaped, once it has been let
    // go; true when there was nothing.
    static bool no_child_was_left()
    {
        bool none = true;
        for (;;) {
            pid_t got = waitpid(-1, nullptr, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return none;
            none = false;
        }
    }
};

TEST_F(CoreProgramWait, AfterOneFailedWaitWaitsAgainUntilTheProgramEnds)
{
    qd_fault_arm(QD_FAULT_WAIT, 1);
    EXPECT_EQ(42, run_core_releasing_on_second_wait());
    EXPECT_EQ(2u, qd_fault_calls(QD_FAULT_WAIT));
    EXPECT_TRUE(report().present);
    // Ended and collected before run_core_program returned.
    EXPECT_TRUE(no_child_was_left());
}

TEST_F(CoreProgramWait, WaitThatKeepsFailingGives74)
{
    qd_fault_arm_from(QD_FAULT_WAIT, 1);
    EXPECT_EQ(EXIT_NO_EXIT_CODE, run_core());
    EXPECT_EQ(MAX_FAILED_WAITS, qd_fault_calls(QD_FAULT_WAIT));
    // The launcher gave up on a program that still runs.
    release();
    EXPECT_FALSE(no_child_was_left());
}

#else
TEST(CoreProgramWait, FailedWaitsNeedTheFaultSwitch)
{
    GTEST_SKIP() << "a wait can be made to fail only through the POSIX layer's fault switch";
}
#endif

// ---- How long a root may be -------------------------------------------------

struct CoreRootLengthCase {
    const char* name;
    size_t units;    // of the root
    bool long_paths; // whether the platform says that long paths are enabled
    bool starts;
};

void PrintTo(const CoreRootLengthCase& c, std::ostream* out)
{
    *out << c.name;
}

// The core program's path is the root and 19 units. CreateProcessW takes at
// most 259 units (MAX_PATH with the terminator) as the application name
// unless long paths are enabled, and as the current directory, which it
// keeps with a trailing backslash, in any case.
const CoreRootLengthCase kCoreRootLengths[] = {
    {"LongestWhoseCorePathFitsMaxPath", 240, false, true},
    {"CorePathPastMaxPath", 241, false, false},
    {"CorePathPastMaxPathWithLongPaths", 241, true, true},
    {"LongestCurrentDirectoryWithLongPaths", 258, true, true},
    {"CurrentDirectoryPastMaxPath", 259, false, false},
    {"CurrentDirectoryPastMaxPathWithLongPaths", 259, true, false},
    {"WhereWineCorruptedTheHeap", 280, false, false},
    {"FarPastMaxPathWithLongPaths", 1030, true, false},
};

class CoreProgramStart : public StubProcess, public ::testing::WithParamInterface<CoreRootLengthCase> {
protected:
    void TearDown() override
    {
        qd_fault_reset();
        StubProcess::TearDown();
    }
};

// In the launcher's own process: under Wine a start that this makes with
// such a root as the current directory corrupts the process's heap.
TEST_P(CoreProgramStart, FromARootPastWhatCreateProcessTakesGives73WithoutStarting)
{
    // A test program's manifest does not ask for long paths, so only the
    // POSIX layer's stand-in can say that they are enabled.
    if (GetParam().long_paths)
        SKIP_WITHOUT_FAULT_SWITCH();
    qd_fault_set_long_paths_disabled(!GetParam().long_paths);
    const fs::path root = path_of_units(scratch / "deep", GetParam().units);
    fs::create_directories(root);
    fs::copy_file(build_path(QD_CORE_STUB_FILE), root / "QuillardenCore.exe");
    fs::permissions(root / "QuillardenCore.exe", fs::perms::owner_all);
    const WideString root_units = wide_path(root);
    ASSERT_EQ(GetParam().units, root_units.size());

    int code = run_core_program(root_units.c_str(), QD_W(""));
    if (GetParam().starts) {
        EXPECT_EQ(0, code);
        ASSERT_TRUE(report().present);
        EXPECT_EQ(fs::canonical(root), fs::canonical(fs::u8path(report().cwd)));
    } else {
        EXPECT_EQ(EXIT_NOT_STARTED, code);
        EXPECT_FALSE(report().present);
    }
}

INSTANTIATE_TEST_SUITE_P(Roots, CoreProgramStart, ::testing::ValuesIn(kCoreRootLengths), CaseName());

} // namespace
