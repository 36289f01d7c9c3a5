// qd-release release DIR KEYFILE: manifest, sign and check in one, stopping at
// the first step that refuses.
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"

namespace fs = std::filesystem;

namespace {

// A tree of release files whose deliverables trust a fresh key, not yet
// made into a release.
struct ReleaseTree {
    TempDir keys;
    TempDir release;
    std::string vendor_key; // digits
    ReleaseTree()
    {
        make_key_pair(keys / "vendor");
        vendor_key = read_file(keys / "vendor.pub").substr(0, 64);
        write_release_files(release.path(), release_files_trusting(vendor_key));
    }
    std::string dir() const { return release.path().string(); }
    std::string key() const { return (keys / "vendor.key").string(); }
};

enum class Made { everything, manifest_only, nothing };

struct ReleaseCase {
    const char* name;
    std::function<void(ReleaseTree& tree)> arrange;
    std::function<std::vector<std::string>(const ReleaseTree& tree)> args; // after "release"
    std::function<ToolInput(const ReleaseTree& tree)> input;
    int status;
    Made made;
    std::vector<std::string> said; // on standard output when 0, else on standard error; in order
};

std::vector<std::string> dir_and_key(const ReleaseTree& tree)
{
    return {tree.dir(), tree.key()};
}

ToolInput no_input(const ReleaseTree&)
{
    return ToolInput();
}

void as_is(ReleaseTree&) {}

const ReleaseCase RELEASE_CASES[] = {
    {"a tree made into a checked release", as_is, dir_and_key, no_input, 0, Made::everything,
     {"wrote ", "native-integrity.txt: 8 files\n", "wrote ", "native-integrity.sig for the public key",
      "checking against key id ", "Quillarden.exe trusts it\nqd_verify.dll trusts it\nverified\n"}},
    {"the key from a variable", as_is,
     [](const ReleaseTree& tree) { return std::vector<std::string>{"--key-env", "KEY", tree.dir()}; },
     [](const ReleaseTree& tree) {
         return ToolInput{"", {{"KEY", read_file(tree.keys / "vendor.key")}}, {}};
     },
     0, Made::everything, {"verified\n"}},
    {"files left out by --exclude, in manifest and in sign",
     [](ReleaseTree& tree) { write_file(tree.release / "Quillarden.pdb", "symbols"); },
     [](const ReleaseTree& tree) {
         return std::vector<std::string>{"--exclude", "*.pdb", tree.dir(), tree.key()};
     },
     no_input, 0, Made::everything, {"native-integrity.txt: 8 files\n", "verified\n"}},
    {"a release made again over its old signature",
     [](ReleaseTree& tree) {
         write_file(tree.release / "native-integrity.txt", "an older manifest");
         write_file(tree.release / "native-integrity.sig", std::string(64, 'x'));
     },
     dir_and_key, no_input, 0, Made::everything,
     {"native-integrity.txt: 8 files\n", "wrote ", "native-integrity.sig for the public key",
      "verified\n"}},
    {"a tree that manifest refuses stops at manifest",
     [](ReleaseTree& tree) {
         make_link_or_skip("runtime.py", tree.release / "_brannock/link.py");
     },
     dir_and_key, no_input, 1, Made::nothing,
     {"\"_brannock/link.py\" is a link or another reparse point", "nothing was written"}},
    {"deliverables of another key stop at sign",
     [](ReleaseTree& tree) {
         write_file(tree.release / "qd_verify.dll",
                    elf_file({{".qdkey", key_record(TEST_RELEASE_PUBLIC_KEY_HEX, TEST_KEY_FLAG)}}));
     },
     dir_and_key, no_input, 1, Made::manifest_only,
     {"not signed: qd_verify.dll trusts key id 87f366d8ccae0830 (a TEST-KEY build)"}},
    {"a public key for the secret one is a mistake of the command line", as_is,
     [](const ReleaseTree& tree) {
         return std::vector<std::string>{tree.dir(), (tree.keys / "vendor.pub").string()};
     },
     no_input, 2, Made::nothing, {"holds a public key, not a secret key"}},
    {"a missing key file", as_is,
     [](const ReleaseTree& tree) {
         return std::vector<std::string>{tree.dir(), (tree.keys / "missing.key").string()};
     },
     no_input, 1, Made::nothing, {"missing.key"}},
};

void PrintTo(const ReleaseCase& c, std::ostream* out)
{
    *out << c.name;
}

class QdReleaseRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(QdReleaseRelease, MakesSignsAndChecksStoppingAtTheFirstRefusal)
{
    const ReleaseCase& c = GetParam();
    ReleaseTree tree;
    c.arrange(tree);
    if (::testing::Test::IsSkipped())
        return;
    std::vector<std::string> args = {"release"};
    for (const std::string& arg : c.args(tree))
        args.push_back(arg);
    ToolRun run = run_tool(args, c.input(tree));
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string& shown = c.status == 0 ? run.out : run.err;
    expect_in_order(shown, c.said);
    // release signs after manifest: it never tells to run sign.
    EXPECT_EQ(run.out.find("run 'qd-release sign'"), std::string::npos) << run.out;
    EXPECT_EQ(exists_entry(tree.release / "native-integrity.txt"), c.made != Made::nothing);
    EXPECT_EQ(exists_entry(tree.release / "native-integrity.sig"), c.made == Made::everything);
    EXPECT_FALSE(has_temporary_file(tree.release.path()));
    if (c.made == Made::everything) {
        ToolRun checked = run_tool({"check", tree.dir(), (tree.keys / "vendor.pub").string()});
        EXPECT_EQ(checked.status, 0) << checked.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseRelease, ::testing::ValuesIn(RELEASE_CASES),
                         CaseName());

// With this build's launcher and library, which trust the test key, and
// that key: the launcher accepts what release made of the smallest
// installation, the required entries (empty but for the two deliverables)
// and an empty runtime directory.
TEST(QdReleaseRelease, TheLauncherAcceptsTheMinimalInstallationItMade)
{
    TempDir keys;
    write_test_key_file(keys / "test.key");
    TempDir release;
    write_release_files(release.path(), {{"Quillarden.exe", read_file(QD_LAUNCHER)},
                                         {"qd_verify.dll", read_file(QD_LIBRARY)},
                                         {"QuillardenCore.exe", ""},
                                         {"varnel.json", ""},
                                         {"osterly.json", ""},
                                         {"mql5/Ferrowick.ex5", ""}});
    fs::create_directory(release / "_brannock");
    fs::permissions(release / "Quillarden.exe", fs::perms::owner_all);
    ToolRun run = run_tool({"release", release.path().string(), (keys / "test.key").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("native-integrity.txt: 6 files\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("never ship a test-key build"), std::string::npos) << run.out;
    EXPECT_EQ(exit_code_of(release / "Quillarden.exe", {"--verify-only"}), 0);
}

// The launcher takes its installation by the \\?\ form of its path too
// ("\\?\C:\Program Files\Quillarden"), after which Windows takes '/' for a
// character and not a separator: every path the tool hands the file system
// below such a root is in that form as well, the manifest's names with '\'.
TEST(QdReleaseRelease, TakesTheInstallationByTheLongFormOfItsPath)
{
#ifndef _WIN32
    GTEST_SKIP() << "Windows only: the \\\\?\\ form is a path of Windows";
#else
    ReleaseTree tree;
    const std::string root = "\\\\?\\" + tree.dir();
    ToolRun run = run_tool({"release", root, tree.key()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("verified"), std::string::npos) << run.out;
    ToolRun diff =
        run_tool({"diff", "--pubkey", (tree.keys / "vendor.pub").string(), root, tree.dir()});
    EXPECT_EQ(diff.status, 0) << diff.err;
    EXPECT_NE(diff.out.find("no changes"), std::string::npos) << diff.out;
#endif
}

} // namespace
