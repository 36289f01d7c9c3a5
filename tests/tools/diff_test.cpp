// qd-release diff OLD NEW: the files added, removed and changed between two
// signed releases, each manifest verified first against the key given or the
// key of its own launcher, which the output names.
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/signed_release.h"

namespace fs = std::filesystem;

namespace {

// Two releases: the old one signed by the tool, the new one a copy of it.
struct TwoReleases {
    SignedRelease old_release;
    TempDir elsewhere;
    fs::path new_release = elsewhere / "new";

    TwoReleases() { fs::copy(old_release.release.path(), new_release, fs::copy_options::recursive); }
    // The new release's manifest made and signed again, by the vendor's key.
    void resign_new()
    {
        ASSERT_EQ(run_tool({"manifest", new_release.string()}).status, 0);
        ASSERT_EQ(run_tool({"sign", new_release.string(), old_release.key()}).status, 0);
    }
    std::string vendor_id() const { return key_id_of(read_file(old_release.public_key())); }
};

struct DiffCase {
    const char* name;
    std::function<void(TwoReleases& releases)> arrange;
    bool key_given;
    int status;
    std::vector<std::string> out; // each in standard output, in order ("VENDOR": its key id)
    std::string err;              // in standard error; "" for none
    std::vector<std::string> options = {}; // given before the two releases
};

const DiffCase DIFF_CASES[] = {
    {"added, removed and changed files", [](TwoReleases& r) {
         write_file(r.new_release / "varnel.json", "{\"varnel\": 9}\n");
         fs::remove(r.new_release / "_brannock/lib/helpers.py");
         write_file(r.new_release / "_brannock/lib/zeta.py", "");
         write_file(r.new_release / "_brannock/alpha.py", "");
         r.resign_new();
     },
     true, 0,
     {"old: ", ", 8 files, signature verified with key id VENDOR, the key given\n",
      "new: ", ", 9 files, signature verified with key id VENDOR, the key given\n",
      "added    \"_brannock/alpha.py\"\n", "removed  \"_brannock/lib/helpers.py\"\n",
      "added    \"_brannock/lib/zeta.py\"\n", "changed  \"varnel.json\"\n",
      "4 changes: 2 added, 1 removed, 1 changed\n"},
     ""},
    {"each verified against its own launcher's key", [](TwoReleases& r) { r.resign_new(); }, false,
     0, {"signature verified with key id VENDOR, the key of ", "/Quillarden.exe\n", "no changes\n"},
     ""},
    {"a name that differs in case only is another path",
     [](TwoReleases& r) {
         // By way of another name: a rename in letter case only may leave the
         // name as it was where the file system folds case.
         fs::rename(r.new_release / "_brannock/runtime.py", r.new_release / "_brannock/runtime.tmp");
         fs::rename(r.new_release / "_brannock/runtime.tmp", r.new_release / "_brannock/Runtime.py");
         r.resign_new();
     },
     true, 0,
     {"added    \"_brannock/Runtime.py\"\n", "removed  \"_brannock/runtime.py\"\n",
      "2 changes: 1 added, 1 removed, 0 changed\n"},
     ""},
    {"a changed file whose manifest was not made again is no change",
     [](TwoReleases& r) { write_file(r.new_release / "varnel.json", "{}\n"); }, true, 0,
     {"no changes\n"}, ""},
    {"a manifest changed after signing", [](TwoReleases& r) {
         write_file(r.new_release / "native-integrity.txt",
                    read_file(r.new_release / "native-integrity.txt") +
                        manifest_line(sha256_hex(""), "_brannock/x.py"));
     },
     true, 1, {}, "is not signed for key id VENDOR, the key given"},
    {"a signature missing", [](TwoReleases& r) { fs::remove(r.new_release / "native-integrity.sig"); },
     true, 1, {}, "native-integrity.sig"},
    {"a launcher without its key", [](TwoReleases& r) {
         write_file(r.new_release / "Quillarden.exe", "launcher");
     },
     false, 1, {}, "give the key to verify against with --pubkey"},
    {"a manifest signed for a test-key build", [](TwoReleases& r) {
         write_file(r.new_release / "Quillarden.exe",
                    elf_file({{".qdkey", key_record(TEST_RELEASE_PUBLIC_KEY_HEX, TEST_KEY_FLAG)}}));
     },
     false, 1, {}, "is not signed for key id 87f366d8ccae0830, the key of "},
    {"--exit-code: releases that differ", [](TwoReleases& r) {
         write_file(r.new_release / "varnel.json", "{\"varnel\": 9}\n");
         r.resign_new();
     },
     true, 1, {"changed  \"varnel.json\"\n", "1 change: 0 added, 0 removed, 1 changed\n"}, "",
     {"--exit-code"}},
    {"--exit-code: releases that do not differ", [](TwoReleases& r) { r.resign_new(); }, true, 0,
     {"no changes\n"}, "", {"--exit-code"}},
    {"--exit-code: a manifest refused is not a change", [](TwoReleases& r) {
         fs::remove(r.new_release / "native-integrity.sig");
     },
     true, 2, {}, "native-integrity.sig", {"--exit-code"}},
};

void PrintTo(const DiffCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string with_vendor(std::string text, const std::string& vendor)
{
    for (size_t at = text.find("VENDOR"); at != std::string::npos; at = text.find("VENDOR"))
        text.replace(at, 6, vendor);
    return text;
}

class QdReleaseDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(QdReleaseDiff, TellsWhatChangedBetweenTwoSignedReleases)
{
    const DiffCase& c = GetParam();
    TwoReleases releases;
    ASSERT_TRUE(releases.old_release.manifest_ok && releases.old_release.signed_ok);
    c.arrange(releases);
    std::vector<std::string> args = {"diff"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.key_given) {
        args.push_back("--pubkey");
        args.push_back(releases.old_release.public_key());
    }
    args.push_back(releases.old_release.dir());
    args.push_back(releases.new_release.string());
    ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    size_t at = 0;
    for (const std::string& words : c.out) {
        std::string expected = with_vendor(words, releases.vendor_id());
        size_t found = run.out.find(expected, at);
        EXPECT_NE(found, std::string::npos) << "expected " << expected << " in order in: " << run.out;
        if (found != std::string::npos)
            at = found + expected.size();
    }
    if (!c.out.empty()) {
        EXPECT_EQ(at, run.out.size()) << "more than expected: " << run.out;
    }
    if (c.err.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(with_vendor(c.err, releases.vendor_id())), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseDiff, ::testing::ValuesIn(DIFF_CASES), CaseName());

} // namespace
