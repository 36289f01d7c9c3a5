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

#include "tests/whole_verification_faults/fault_installation.h"
#include "tests/support/open_handles.h"
#include "verify/verify.h"

#ifdef QD_FAULT_INJECTION
#include "platform/posix/fault_switch.h"
#endif

namespace {

#ifdef QD_FAULT_INJECTION

struct FaultPoint {
    QdFaultPoint point;
    const char* name;
};

const FaultPoint FAULT_POINTS[] = {
    {QD_FAULT_ALLOC, "qd_calloc"},
    {QD_FAULT_CREATE_FILE, "CreateFileW"},
    {QD_FAULT_GET_FILE_INFORMATION, "GetFileInformationByHandle"},
    {QD_FAULT_GET_FILE_SIZE, "GetFileSizeEx"},
    {QD_FAULT_READ_FILE, "ReadFile"},
    {QD_FAULT_READ_FILE_SHORT, "ReadFile (short)"},
    {QD_FAULT_GET_FILE_ATTRIBUTES, "GetFileAttributesW"},
    {QD_FAULT_FIND_FIRST, "FindFirstFileW"},
    {QD_FAULT_FIND_NEXT, "FindNextFileW"},
    {QD_FAULT_MULTI_BYTE, "MultiByteToWideChar"},
    {QD_FAULT_LOAD_LIBRARY, "LoadLibraryExW"},
    {QD_FAULT_GET_PROC_ADDRESS, "GetProcAddress"},
    {QD_FAULT_HASH_OPEN, "BCryptOpenAlgorithmProvider"},
    {QD_FAULT_HASH_CREATE, "BCryptCreateHash"},
    {QD_FAULT_HASH_DATA, "BCryptHashData"},
    {QD_FAULT_HASH_FINISH, "BCryptFinishHash"},
};

// The first two reads are the single reads of the manifest and the
// signature, where a short count refuses the installation. Every later read
// streams a file into its digest, where a short read is no end of file: the
// installation must still verify.
bool short_read_is_survived(QdFaultPoint point, unsigned nth)
{
    return point == QD_FAULT_READ_FILE_SHORT && nth > 2;
}

// A whole run without faults: 1 when it verified. The record is released.
int unfaulted_run(const WideString& root)
{
    PinnedRelease* record = verify_installation(root.c_str());
    if (record == nullptr)
        return 0;
    unpin_release(record);
    return 1;
}

// Far more calls than the installation can take of any point: a run that
// still fires beyond it means the count never ends.
const unsigned MAX_CALLS_OF_ONE_POINT = 100000;

TEST(FaultMatrix, EveryFaultOfAWholeVerificationIsSurvived)
{
    FaultInstallation installation;
    const WideString root = installation.root();
    qd_fault_reset();
    // Loads the provider for the rest of the process before anything is counted.
    ASSERT_EQ(1, unfaulted_run(root)) << "the intact installation does not verify";

    unsigned driven = 0;
    for (const FaultPoint& fault : FAULT_POINTS) {
        unsigned driven_here = 0;
        for (unsigned nth = 1;; nth++) {
            ASSERT_LT(nth, MAX_CALLS_OF_ONE_POINT) << fault.name;
            const long descriptors = count_open_handles();
            const long blocks = qd_fault_live_blocks();
            qd_fault_reset();
            qd_fault_arm(fault.point, nth);
            PinnedRelease* record = verify_installation(root.c_str());
            const bool fired = qd_fault_fired() != 0;
            qd_fault_reset();
            const bool verified = record != nullptr;
            if (record != nullptr)
                unpin_release(record);

            if (!fired) {
                EXPECT_TRUE(verified) << fault.name << ": no fault left at call " << nth
                                      << ", yet the run failed";
                break;
            }
            driven_here++;
            if (short_read_is_survived(fault.point, nth))
                EXPECT_TRUE(verified) << fault.name << " call " << nth
                                      << ": a short read while hashing refused the release";
            else
                EXPECT_FALSE(verified) << fault.name << " call " << nth
                                       << " failed, yet the installation verified";
            EXPECT_EQ(descriptors, count_open_handles())
                << fault.name << " call " << nth << " left a descriptor open";
            EXPECT_EQ(blocks, qd_fault_live_blocks())
                << fault.name << " call " << nth << " left a block allocated";
            EXPECT_EQ(1, unfaulted_run(root))
                << "the run after " << fault.name << " call " << nth << " did not verify";
            if (::testing::Test::HasFailure())
                return;
        }
        printf("fault points driven at %s: %u\n", fault.name, driven_here);
        driven += driven_here;
    }
    printf("fault points driven: %u (whole verifications, provider loaded)\n", driven);
}

#else

TEST(FaultMatrix, EveryFaultOfAWholeVerificationIsSurvived)
{
    GTEST_SKIP() << "the fault switch is part of the POSIX layer only; this build calls the "
                    "Windows API itself";
}

#endif

} // namespace
