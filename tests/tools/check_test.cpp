// qd-release check: the round trip from a fresh key to "verified", and the
// tool's explanation of the first failed check.
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"

namespace fs = std::filesystem;

// A release signed with a fresh key by the tool itself. Its launcher and
// library trust that key, or trusted_key when given.
class SignedRelease {
public:
    explicit SignedRelease(const std::string& trusted_key = "")
    {
        make_key_pair(keys / "vendor");
        files = release_files_trusting(trusted_key.empty() ? read_file(keys / "vendor.pub")
                                                           : trusted_key);
        write_release_files(release.path(), files);
        manifest_ok = run_tool({"manifest", dir()}).status == 0;
        sign();
    }
    void sign() { signed_ok = run_tool({"sign", dir(), key()}).status == 0; }
    std::string dir() const { return release.path().string(); }
    std::string key() const { return (keys / "vendor.key").string(); }
    std::string public_key() const { return (keys / "vendor.pub").string(); }
    ToolRun check() const { return run_tool({"check", dir(), public_key()}); }

    TempDir keys;
    TempDir release;
    std::vector<ReleaseFile> files;
    bool manifest_ok = false;
    bool signed_ok = false;
};

TEST(QdReleaseCheck, RoundTripFromAFreshKeyVerifies)
{
    SignedRelease signed_release;
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);

    ToolRun run = signed_release.check();
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_GE(run.out.size(), 9u);
    EXPECT_EQ(run.out.substr(run.out.size() - 9), "verified\n") << run.out;

    // The key may be given as its digits too, and the directory relative.
    std::string digits = read_file(signed_release.keys / "vendor.pub").substr(0, 64);
    std::string relative = fs::relative(signed_release.release.path()).string() + "/";
    ToolRun by_digits = run_tool({"check", relative, digits});
    EXPECT_EQ(by_digits.status, 0) << by_digits.err;
}

struct CheckRefusal {
    const char* name;
    std::function<void(SignedRelease& release)> arrange;
    std::vector<std::string> explained; // each must appear in the explanation
};

// The release's files but for one, with a manifest written by hand
// (the tool would refuse it) and signed by the tool.
static void resign_without(SignedRelease& release, const std::string& left_out,
                           const std::vector<ReleaseFile>& extra_first = {})
{
    std::vector<ReleaseFile> listed = extra_first;
    for (const ReleaseFile& file : release.files) {
        if (file.path != left_out)
            listed.push_back(file);
    }
    write_file(release.release / "native-integrity.txt", manifest_for(listed));
    release.sign();
}

static const CheckRefusal CHECK_REFUSALS[] = {
    {"changed byte",
     [](SignedRelease& r) { write_file(r.release / "varnel.json", "{\"varnel\": 2}\n"); },
     {"varnel.json", "digest"}},
    {"unlisted runtime file",
     [](SignedRelease& r) { write_file(r.release / "_brannock/lib/extra.py", ""); },
     {"_brannock/lib/extra.py", "not listed"}},
    {"unlisted data file", [](SignedRelease& r) { write_file(r.release / "ravelwood/x", ""); },
     {"ravelwood/x", "not listed"}},
    {"listed file deleted", [](SignedRelease& r) { fs::remove(r.release / "osterly.json"); },
     {"osterly.json", "missing"}},
    {"required entry not listed", [](SignedRelease& r) { resign_without(r, "varnel.json"); },
     {"required entry", "varnel.json"}},
    {"line breaking a path rule",
     [](SignedRelease& r) {
         write_file(r.release / "con", "device");
         resign_without(r, "", {{"con", "device"}});
     },
     {"line 2", "\"con\"", "device name"}},
    {"manifest changed after signing",
     [](SignedRelease& r) {
         std::string manifest = read_file(r.release / "native-integrity.txt");
         manifest[0] = 'q';
         write_file(r.release / "native-integrity.txt", manifest);
     },
     {"signature"}},
    {"runtime directory missing",
     [](SignedRelease& r) {
         fs::remove_all(r.release / "_brannock");
         std::vector<ReleaseFile> listed;
         for (const ReleaseFile& file : r.files) {
             if (file.path.compare(0, 10, "_brannock/") != 0)
                 listed.push_back(file);
         }
         write_file(r.release / "native-integrity.txt", manifest_for(listed));
         r.sign();
     },
     {"no \"_brannock\""}},
};

// Test names and failure messages show the case by its name.
static void PrintTo(const CheckRefusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class QdReleaseCheckRefusal : public ::testing::TestWithParam<CheckRefusal> {};

TEST_P(QdReleaseCheckRefusal, ExplainsTheFirstFailedCheck)
{
    SignedRelease signed_release;
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    GetParam().arrange(signed_release);

    ToolRun run = signed_release.check();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("verified"), std::string::npos);
    for (const std::string& words : GetParam().explained)
        EXPECT_NE(run.err.find(words), std::string::npos) << "expected " << words << " in: " << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseCheckRefusal, ::testing::ValuesIn(CHECK_REFUSALS),
                         [](const ::testing::TestParamInfo<CheckRefusal>& info) {
                             return test_name_of(info.param.name);
                         });

TEST(QdReleaseCheck, ARightlySignedReleaseFailsUnderAnotherKey)
{
    SignedRelease signed_release(TEST_RELEASE_PUBLIC_KEY_HEX);
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    ToolRun run = run_tool({"check", signed_release.dir(), TEST_RELEASE_PUBLIC_KEY_HEX});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(TEST_RELEASE_PUBLIC_KEY_HEX), std::string::npos) << run.err;
}

// The tool's release against the launcher of this build, which trusts the
// test key: the test key's seed in a key file of the tool's format signs it.
TEST(QdReleaseCheck, TheLauncherAcceptsWhatTheToolSigned)
{
    TempDir keys;
    write_file(keys / "test.key",
               std::string("QUILLARDEN-RELEASE-SECRET-KEY-1\n") + TEST_RELEASE_KEY_SEED_HEX + "\n");
    fs::permissions(keys / "test.key", fs::perms::owner_read | fs::perms::owner_write);
    TempDir release;
    std::vector<ReleaseFile> files = standard_release_files();
    files.front().contents = read_file(QD_LAUNCHER);
    ASSERT_EQ(files.front().path, "Quillarden.exe");
    write_release_files(release.path(), files);
    fs::permissions(release / "Quillarden.exe", fs::perms::owner_all);
    ASSERT_EQ(run_tool({"manifest", release.path().string()}).status, 0);
    ASSERT_EQ(run_tool({"sign", release.path().string(), (keys / "test.key").string()}).status, 0);

    EXPECT_EQ(run_program((release / "Quillarden.exe").string(), {"--verify-only"}).status, 0);
    write_file(release / "_brannock/unlisted.py", "");
    EXPECT_EQ(run_program((release / "Quillarden.exe").string(), {"--verify-only"}).status, 72);
}
