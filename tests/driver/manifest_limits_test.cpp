// The manifest's limits on either side: the number of entry lines and the
// size in bytes. A case at a limit verifies a whole release, 8,192 files held
// open at once (see CMakeLists.txt for what that means under Wine).
#include <memory>

#include "tests/driver/driver_test_support.h"
#include "verify/release_public_key.h"

#include "tests/support/fault_switch.h"

namespace {

// A release of `lines` entry lines: the standard files and empty files in
// "_brannock" whose paths are padded so the manifest takes manifest_bytes
// (0: shortest paths).
std::vector<ReleaseFile> release_of(size_t lines, size_t manifest_bytes)
{
    std::vector<ReleaseFile> files = standard_release_files();
    const size_t extra = lines - files.size();
    const size_t fixed = manifest_for(files).size();
    const size_t shortest = 21; // "_brannock/n/" + "00000-" + 'p' ...
    size_t total_path_bytes = manifest_bytes == 0 ? extra * shortest
                                                  : manifest_bytes - fixed - extra * 66;
    for (size_t i = 0; i < extra; i++) {
        size_t share = total_path_bytes / extra + (i < total_path_bytes % extra ? 1 : 0);
        // Spread over directories so no listing grows huge.
        char dir[32];
        snprintf(dir, sizeof dir, "_brannock/%02zu/", i % 64);
        files.push_back(padded_file(dir, i, share));
    }
    return files;
}

void write_release(TestInstallation& installation, std::vector<ReleaseFile> files)
{
    installation.files = std::move(files);
    installation.write();
}

// Each limit on either side. A case at a limit, and the longer manifest of
// the entry lines (refused only at its last line), verify 8,192 files.
struct LimitCase {
    const char* name;
    size_t lines;
    // 0: the shortest paths.
    size_t manifest_bytes;
    int expected;
};

const LimitCase kLimitCases[] = {
    {"entry_lines_at_the_limit", MAX_MANIFEST_ENTRIES, 0, 1},
    {"entry_lines_one_past_the_limit", MAX_MANIFEST_ENTRIES + 1, 0, 0},
    {"bytes_at_the_limit", MAX_MANIFEST_ENTRIES, MAX_MANIFEST_BYTES, 1},
    {"bytes_one_past_the_limit", MAX_MANIFEST_ENTRIES, MAX_MANIFEST_BYTES + 1, 0},
};

void PrintTo(const LimitCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManifestLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ManifestLimits, WholeRelease)
{
    const LimitCase& c = GetParam();
    TestInstallation installation;
    write_release(installation, release_of(c.lines, c.manifest_bytes));
    if (c.manifest_bytes != 0) {
        ASSERT_EQ(c.manifest_bytes, manifest_for(installation.files).size());
    }
    qd_fault_reset();
    EXPECT_EQ(c.expected, verify_and_release(installation))
        << c.lines << " lines, " << manifest_for(installation.files).size() << " bytes";
    // Refused on its size: only the signature was read.
    if (FAULT_SWITCH_PRESENT && c.manifest_bytes > MAX_MANIFEST_BYTES) {
        EXPECT_EQ(1u, qd_fault_calls(QD_FAULT_READ_FILE));
    }
    // A refusal asked for names the line one past the limit, the header
    // being line 1.
    if (c.lines > MAX_MANIFEST_ENTRIES) {
        std::unique_ptr<Refusal> refusal(new Refusal());
        PinnedRelease* record = verify_installation_observed(
            installation.root().c_str(), RELEASE_PUBLIC_KEY, refusal.get(), nullptr);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(refusal->reason, REFUSED_TOO_MANY_ENTRIES);
        EXPECT_EQ(refusal->manifest_line, MAX_MANIFEST_ENTRIES + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ManifestLimits, ::testing::ValuesIn(kLimitCases), CaseName());

} // namespace
