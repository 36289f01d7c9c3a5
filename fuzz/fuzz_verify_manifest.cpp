// The whole verification with a fuzzed manifest body. One scratch
// installation (the tests' standard release, with "ravelwood" added) is
// written once per process; each input becomes the manifest after the
// header, signed with the test key so that every input reaches the line
// rules, and is verified: as the deliverables verify, and as the release
// tool's check does, going on past the failures of single entries with a
// small list of further notes. Beyond crashes and the sanitizers' findings
// (libFuzzer's leak check runs per input), a descriptor left open aborts, and
// so do two answers that differ or a first note that differs from the one
// a verification without the list gives.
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

// One verification with refusal (null for the deliverables' way): 1 or 0.
int verify_once(Refusal* refusal)
{
    const long before = count_open_handles();
    PinnedRelease* record = verify_installation_with_key(g_root.c_str(), RELEASE_PUBLIC_KEY, refusal);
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
    const int verified = verify_once(nullptr);

    static const uint32_t MORE_NOTES = 4;
    std::unique_ptr<Refusal> first_only(new Refusal());
    std::unique_ptr<Refusal> every(new Refusal());
    std::unique_ptr<Refusal[]> more(new Refusal[MORE_NOTES]());
    every->more = more.get();
    every->more_capacity = MORE_NOTES;
    if (verify_once(first_only.get()) != verified || verify_once(every.get()) != verified)
        fail("a refusal asked for changed the answer");
    if (every->reason != first_only->reason || every->manifest_line != first_only->manifest_line)
        fail("the first note differs with a list of further notes");
    if (every->more_count > MORE_NOTES || (verified && every->more_count != 0))
        fail("the list of further notes holds more than its room or a note of a verified release");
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
