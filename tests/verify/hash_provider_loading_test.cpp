// The one-time loading of the system SHA-256 provider, in a process of its
// own: once the provider has loaded it stays loaded, so the failed attempts
// must come first.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "tests/support/digest_vectors.h"
#include "tests/support/fault_switch.h"
#include "tests/support/temp_tree.h"
#include "verify/verify_internal.h"

namespace fs = std::filesystem;

TEST(HashProviderLoading, MissingThenPresent)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    TempDir tree;
    write_file(tree / "f", pattern_bytes(PATTERN_DIGESTS[0].size));
    HANDLE file = CreateFileW(wide_path(tree / "f").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const Digest right = digest_from_hex(PATTERN_DIGESTS[0].sha256);

    struct Attempt {
        const char* what;
        QdSystemModuleState state;
        const char* missing_entry;
        QdFaultPoint armed; // QD_FAULT_POINT_COUNT: none
        unsigned nth;
    };
    const Attempt failures[] = {
        {"module absent", QD_MODULE_ABSENT, nullptr, QD_FAULT_POINT_COUNT, 0},
        {"module absent again", QD_MODULE_ABSENT, nullptr, QD_FAULT_POINT_COUNT, 0},
        {"loading fails", QD_MODULE_PRESENT, nullptr, QD_FAULT_LOAD_LIBRARY, 1},
        {"lacks BCryptOpenAlgorithmProvider", QD_MODULE_LACKS_ENTRY, "BCryptOpenAlgorithmProvider",
         QD_FAULT_POINT_COUNT, 0},
        {"lacks BCryptCreateHash", QD_MODULE_LACKS_ENTRY, "BCryptCreateHash", QD_FAULT_POINT_COUNT, 0},
        {"lacks BCryptHashData", QD_MODULE_LACKS_ENTRY, "BCryptHashData", QD_FAULT_POINT_COUNT, 0},
        {"lacks BCryptFinishHash", QD_MODULE_LACKS_ENTRY, "BCryptFinishHash", QD_FAULT_POINT_COUNT, 0},
        {"lacks BCryptDestroyHash", QD_MODULE_LACKS_ENTRY, "BCryptDestroyHash", QD_FAULT_POINT_COUNT, 0},
        {"lacks BCryptCloseAlgorithmProvider", QD_MODULE_LACKS_ENTRY,
         "BCryptCloseAlgorithmProvider", QD_FAULT_POINT_COUNT, 0},
        {"first lookup fails", QD_MODULE_PRESENT, nullptr, QD_FAULT_GET_PROC_ADDRESS, 1},
        {"last lookup fails", QD_MODULE_PRESENT, nullptr, QD_FAULT_GET_PROC_ADDRESS, 6},
    };
    for (const Attempt& a : failures) {
        SCOPED_TRACE(a.what);
        qd_fault_reset();
        qd_fault_set_hash_module(a.state, a.missing_entry);
        if (a.armed != QD_FAULT_POINT_COUNT)
            qd_fault_arm(a.armed, a.nth);
        EXPECT_EQ(file_digest_matches(file, right.data()), 0);
        // Each call tries the whole loading again, and a module that loaded
        // without all six entry points is unloaded again.
        EXPECT_EQ(qd_fault_calls(QD_FAULT_LOAD_LIBRARY), 1u);
        EXPECT_EQ(qd_fault_module_unloads(), qd_fault_module_loads());
        EXPECT_EQ(qd_fault_calls(QD_FAULT_HASH_OPEN), 0u);
    }

    qd_fault_reset();
    qd_fault_set_hash_module(QD_MODULE_PRESENT, nullptr);
    EXPECT_EQ(file_digest_matches(file, right.data()), 1);
    EXPECT_EQ(qd_fault_module_loads(), 1u);
    EXPECT_EQ(qd_fault_module_unloads(), 0u);
    EXPECT_EQ(qd_fault_calls(QD_FAULT_GET_PROC_ADDRESS), 6u);

    // Loaded for good: the module is not asked for again, whatever happens
    // to it, and stays loaded.
    qd_fault_reset();
    qd_fault_set_hash_module(QD_MODULE_ABSENT, nullptr);
    write_file(tree / "g", pattern_bytes(PATTERN_DIGESTS[0].size));
    HANDLE again = CreateFileW(wide_path(tree / "g").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                               OPEN_EXISTING, 0, NULL);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(file_digest_matches(again, right.data()), 1);
    EXPECT_EQ(qd_fault_calls(QD_FAULT_LOAD_LIBRARY), 0u);
    EXPECT_EQ(qd_fault_module_unloads(), 0u);
    qd_fault_set_hash_module(QD_MODULE_PRESENT, nullptr);
    CloseHandle(again);
    CloseHandle(file);
}
