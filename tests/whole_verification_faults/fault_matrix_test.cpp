// Every fault of a whole verification, one at a time: for each fault point of
// the POSIX layer, the 1st, 2nd, ... call that the verification makes fails,
// until a run makes no call left to fail. A faulted run must give no record
// and leave no descriptor open and no block allocated; the next run, without
// a fault, must verify again.
//
// The hash provider is loaded once per process and stays, so this program's
// first verification takes its loading calls (LoadLibraryExW, GetProcAddress)
// out of reach: provider_load_faults_test.cpp drives those in fresh processes.
#include <gtest/gtest.h>

#include <stdio.h>

#include <memory>
#include <string>

#include "tests/driver/driver_test_support.h"
#include "tests/whole_verification_faults/fault_installation.h"
#include "tests/support/fault_loop.h"
#include "tests/support/open_handles.h"
#include "verify/release_public_key.h"
#include "verify/verify.h"

#include "tests/support/fault_switch.h"

namespace {


struct FaultPoint {
    QdFaultPoint point;
    const char* name;
};

#define FAULT_POINT_ROW(point, function, failure) {point, #point ": " failure},
const FaultPoint FAULT_POINTS[] = {QD_FAULT_POINTS(FAULT_POINT_ROW)};
#undef FAULT_POINT_ROW

// A short read is a fault only where one read must give the whole file (the
// manifest and its signature); while a file streams into its digest it is no
// end of file. Which reads are which depends on the order of the calls, so a
// short read may end in either answer; every other fault must refuse.
bool refusal_is_required(QdFaultPoint point)
{
    return point != QD_FAULT_READ_FILE_SHORT;
}

int unfaulted_run(const WideString& root)
{
    PinnedRelease* record = verify_installation(root.c_str());
    if (record == nullptr)
        return 0;
    unpin_release(record);
    return 1;
}

TEST(FaultMatrix, EveryFaultOfAWholeVerificationIsSurvived)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    FaultInstallation installation;
    const WideString root = installation.root();
    // The first calls of CreateFileW hold the root's ancestors, as far as
    // they can be opened: one that fails alone changes no answer.
    const size_t ancestors = ancestor_count(installation.directory().path());
    qd_fault_reset();
    // Loads the provider for the rest of the process before anything is counted.
    ASSERT_EQ(1, unfaulted_run(root)) << "the intact installation does not verify";

    unsigned driven = 0;
    for (const FaultPoint& fault : FAULT_POINTS) {
        for (FaultPersistence persistence : {FAULT_TRANSIENT, FAULT_PERSISTENT}) {
            SCOPED_TRACE(fault.name);
            long descriptors = 0;
            long blocks = 0;
            unsigned driven_here = drive_fault_point(
                fault.point, persistence,
                [&] {
                    descriptors = count_open_handles();
                    blocks = qd_fault_live_blocks();
                    return unfaulted_run(root);
                },
                [&](int verified, unsigned nth, bool fired) {
                    if (!fired) {
                        EXPECT_EQ(1, verified) << "no fault was left, yet the run failed";
                    } else if (fault.point == QD_FAULT_CREATE_FILE &&
                               persistence == FAULT_TRANSIENT && nth <= ancestors) {
                        EXPECT_EQ(1, verified) << "an ancestor of the root that could not be "
                                                  "opened changed the answer";
                    } else if (refusal_is_required(fault.point)) {
                        EXPECT_EQ(0, verified) << "a call failed, yet the installation verified";
                    }
                    EXPECT_EQ(descriptors, count_open_handles()) << "a descriptor stayed open";
                    EXPECT_EQ(blocks, qd_fault_live_blocks()) << "a block stayed allocated";
                    EXPECT_EQ(1, unfaulted_run(root)) << "the next run did not verify";
                    if (::testing::Test::HasFailure())
                        FAIL();
                });
            printf("fault points driven at %s (%s): %u\n", fault.name,
                   fault_persistence_name(persistence), driven_here);
            driven += driven_here;
        }
    }
    printf("fault points driven: %u (whole verifications, provider loaded)\n", driven);
}

// What a watched verification (the release tool's check) noted: the reasons
// in order.
std::string noted_reasons(const WatchedVerification& watched)
{
    std::string reasons;
    for (const Refusal& note : watched.notes)
        reasons += std::to_string(note.reason) + " ";
    return reasons;
}

// The same for a verification that keeps going past the failures of single
// entries, over an installation with several: every faulted run still ends
// with no record and nothing left open or allocated, and one whose fault was
// never reached notes what an unfaulted run notes.
TEST(FaultMatrix, EveryFaultOfAVerificationThatKeepsGoingIsSurvived)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    FaultInstallation installation;
    write_file(installation / "_brannock/lib/file1.bin", "changed");
    std::filesystem::remove(installation / "ravelwood/charts/daily/file2.bin");
    write_file(installation / "_brannock/lib/site/unlisted.py", "");
    write_file(installation / "ravelwood/unlisted.json", "");
    const WideString root = installation.root();
    WatchedVerification watched;
    auto keep_going_run = [&] { return verify_watched(root, RELEASE_PUBLIC_KEY, &watched); };
    qd_fault_reset();
    ASSERT_EQ(0, keep_going_run());
    const std::string unfaulted = noted_reasons(watched);
    ASSERT_EQ(unfaulted, std::to_string(REFUSED_DIGEST_DIFFERS) + " " +
                             std::to_string(REFUSED_NOT_OPENED) + " " +
                             std::to_string(REFUSED_UNLISTED_FILE) + " " +
                             std::to_string(REFUSED_UNLISTED_FILE) + " ");

    for (const FaultPoint& fault : FAULT_POINTS) {
        for (FaultPersistence persistence : {FAULT_TRANSIENT, FAULT_PERSISTENT}) {
            SCOPED_TRACE(fault.name);
            long descriptors = 0;
            long blocks = 0;
            drive_fault_point(
                fault.point, persistence,
                [&] {
                    descriptors = count_open_handles();
                    blocks = qd_fault_live_blocks();
                    return keep_going_run();
                },
                [&](int verified, unsigned, bool fired) {
                    EXPECT_EQ(0, verified) << "a broken installation verified";
                    if (!fired) {
                        EXPECT_EQ(unfaulted, noted_reasons(watched));
                    }
                    EXPECT_EQ(descriptors, count_open_handles()) << "a descriptor stayed open";
                    EXPECT_EQ(blocks, qd_fault_live_blocks()) << "a block stayed allocated";
                    if (::testing::Test::HasFailure())
                        FAIL();
                });
        }
    }
}

} // namespace
