// Running the driver on a test installation and checking that a refusal
// leaves nothing open.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "tests/support/case_name.h"
#include "tests/support/fault_switch.h"
#include "tests/support/installation_builder.h"
#include "tests/support/open_handles.h"
#include "tests/support/settle_handles.h"
#include "verify/verify.h"

// A whole release pins up to MAX_PINNED_HANDLES descriptors on POSIX, past
// the usual soft limit of 1,024.
inline void raise_descriptor_limit()
{
#ifndef _WIN32
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

// verify_installation on the installation: 1 or 0. Either way the record is
// released before returning, and no handle of the call may stay open.
inline int verify_and_release(const TestInstallation& installation)
{
    static const bool settled = (raise_descriptor_limit(), settle_open_handles(), true);
    (void)settled;
    long before = count_open_handles();
    PinnedRelease* record = verify_installation(installation.root().c_str());
    int verified = record != nullptr;
    if (record != nullptr)
        unpin_release(record);
    EXPECT_EQ(before, count_open_handles()) << "a handle of the verification stayed open";
    return verified;
}

// A file entry whose path is made to take exactly path_bytes bytes.
inline ReleaseFile padded_file(const std::string& prefix, size_t index, size_t path_bytes)
{
    char number[32];
    snprintf(number, sizeof number, "%05zu-", index);
    std::string path = prefix + number;
    path.append(path_bytes - path.size(), 'p');
    return ReleaseFile{path, ""};
}

// The path of a note in UTF-8. A path refused before its conversion is
// noted as its bytes.
inline std::string noted_path(const Refusal& refusal)
{
    if (refusal_path_form(refusal.reason) == PATH_BYTES) {
        std::string bytes;
        for (const qd_wchar* unit = refusal.path; *unit != 0; unit++)
            bytes.push_back((char)*unit);
        return bytes;
    }
    return from_wide(refusal.path);
}

// What a case of the driver's tables needs of the build it runs on.
enum Needs { ANY_BUILD, LINKS, CASE_TWINS, FAULTS };

// Writes a table case's installation: "" when it is ready, else why this
// build cannot show the case, for the test to skip with.
inline std::string arrange_case(Needs needs,
                                const std::function<void(TestInstallation&, std::string*)>& arrange,
                                TestInstallation& installation)
{
    if (needs == LINKS && running_on_windows())
        return "Wine does not report reparse points through handles or listings";
    if (needs == FAULTS && !FAULT_SWITCH_PRESENT)
        return "the fault switch is part of the POSIX layer's test build only";
    raise_descriptor_limit();
    std::string why;
    arrange(installation, &why);
    return why;
}

// A verification watched as the release tool's check watches it: going on
// past every failure it may, or ending at the failure numbered stop_at
// (1-based; 0 for never).
struct WatchedVerification {
    uint32_t stop_at = 0;
    std::vector<Refusal> notes; // every failure in order, the one that ended it last
    uint64_t bytes_read = 0;
};

inline int watch_failure(void* context, const Refusal* note)
{
    WatchedVerification* watched = (WatchedVerification*)context;
    watched->notes.push_back(*note);
    return watched->stop_at == 0 || watched->notes.size() < watched->stop_at;
}

inline void watch_bytes_read(void* context, uint32_t bytes)
{
    ((WatchedVerification*)context)->bytes_read += bytes;
}

// 1 or 0; the record is released. A note the verification ended at and its
// observer was not asked about is taken from the refusal.
inline int verify_watched(const WideString& root, const uint8_t* public_key,
                          WatchedVerification* watched)
{
    watched->notes.clear();
    watched->bytes_read = 0;
    std::unique_ptr<Refusal> refusal(new Refusal());
    const VerifyObserver observer = {watch_failure, watch_bytes_read, watched};
    PinnedRelease* record =
        verify_installation_observed(root.c_str(), public_key, refusal.get(), &observer);
    if (record != nullptr) {
        EXPECT_TRUE(record->refusal == nullptr && record->observer == nullptr)
            << "a verified record points at the caller's refusal or observer";
        unpin_release(record);
        return 1;
    }
    const bool observer_ended_it = watched->stop_at != 0 && watched->notes.size() == watched->stop_at;
    if (refusal->reason != NOT_REFUSED && !observer_ended_it)
        watched->notes.push_back(*refusal);
    return 0;
}
