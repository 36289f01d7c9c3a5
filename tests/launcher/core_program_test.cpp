// The launcher's start of the core program and its wait, on the stand-in,
// with the POSIX layer's WaitForSingleObject failed on purpose.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <errno.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "launcher/core_program.h"
#include "platform/posix/fault_switch.h"
#endif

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

} // namespace
