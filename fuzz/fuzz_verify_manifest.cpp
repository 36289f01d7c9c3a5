// The whole verification with a fuzzed manifest body. One scratch
// installation (the tests' standard release, with "ravelwood" added) is
// written once per process; each input becomes the manifest after the
// header, signed with the test key so that every input reaches the line
// rules, and is verified: as the deliverables verify, and as the release
// tool's check does, its observer going on past the first few failures of
// single entries. Beyond crashes and the sanitizers' findings (libFuzzer's
// leak check runs per input), a descriptor left open aborts, and so do two
// answers that differ or a first failure that differs from the one a
// verification without the observer notes.
//
// fuzz/make_seeds.py writes the seed corpus against the same files.
#include <sanitizer/common_interface_defs.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <system_error>

#include "tests/support/installation_builder.h"
#include "tests/support/open_handles.h"
#include "verify/release_public_key.h"
#include "verify/verify.h"

namespace {

TestInstallation* g_installation;
WideString g_root;

// At a normal end, on the harness's own failures and on a sanitizer's
// report; a leak report (libFuzzer exits at once) leaves the tree in /tmp.
void remove_scratch_installation()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_installation->directory().path(), ignored);
}

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "fuzz_verify_manifest: %s\n", what);
    remove_scratch_installation();
    abort();
}

// What an observer that goes on past the first few failures was told.
struct Watch {
    uint32_t failures;
    RefusalReason first_reason;
    uint32_t first_line;
};
const uint32_t FAILURES_GONE_PAST = 4;

int watch_failure(void* context, const Refusal* note)
{
    Watch* watch = (Watch*)context;
    if (watch->failures++ == 0) {
        watch->first_reason = note->reason;
        watch->first_line = note->manifest_line;
    }
    return watch->failures < FAILURES_GONE_PAST;
}

void ignore_bytes_read(void*, uint32_t) {}

// One verification with refusal and observer (null for the deliverables'
// way): 1 or 0.
int verify_once(Refusal* refusal, const VerifyObserver* observer)
{
    const long before = count_open_handles();
    PinnedRelease* record =
        verify_installation_observed(g_root.c_str(), RELEASE_PUBLIC_KEY, refusal, observer);
    const int verified = record != nullptr;
    if (record != nullptr)
        unpin_release(record);
    if (count_open_handles() != before)
        fail("a descriptor of the verification stayed open");
    return verified;
}

int verify_manifest(const std::string& manifest)
{
    g_installation->write_manifest(manifest);
    const int verified = verify_once(nullptr, nullptr);

    std::unique_ptr<Refusal> first_only(new Refusal());
    std::unique_ptr<Refusal> every(new Refusal());
    Watch watch = {0, NOT_REFUSED, 0};
    const VerifyObserver observer = {watch_failure, ignore_bytes_read, &watch};
    if (verify_once(first_only.get(), nullptr) != verified ||
        verify_once(every.get(), &observer) != verified)
        fail("a refusal or an observer changed the answer");
    if (watch.failures == 0) {
        watch.first_reason = every->reason;
        watch.first_line = every->manifest_line;
    }
    if (watch.first_reason != first_only->reason || watch.first_line != first_only->manifest_line)
        fail("the first failure differs with an observer");
    if (verified && (watch.failures != 0 || every->reason != NOT_REFUSED))
        fail("a failure told of a verified release");
    if (watch.failures > FAILURES_GONE_PAST)
        fail("the observer was asked again after it ended the verification");
    return verified;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_installation = new TestInstallation;
    g_installation->files.push_back({"ravelwood/settings.json", "{}\n"});
    g_installation->write();
    g_root = g_installation->root();
    atexit(remove_scratch_installation);
    __sanitizer_set_death_callback(remove_scratch_installation);

    // The intact manifest proves the scratch installation right, and loads
    // the hash provider once for the whole process before any count.
    if (!verify_manifest(manifest_for(g_installation->files)))
        fail("the intact scratch installation does not verify");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    verify_manifest(std::string(MANIFEST_HEADER, MANIFEST_HEADER_BYTES) +
                    std::string((const char*)data, size));
    return 0;
}
