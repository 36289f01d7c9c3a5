// qd-release check lists every failure it finds, in the verification's
// order and then the deliverables', each with its check's name, then their
// count; a failure that makes going on meaningless ends the list, and says so.
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/signed_release.h"

namespace fs = std::filesystem;

namespace {

struct EveryFailureCase {
    const char* name;
    std::string trusted_key; // of the deliverables; "" for the vendor's own key
    std::function<void(SignedRelease& release)> arrange;
    std::vector<std::vector<std::string>> failures; // each failure's line: these, in this order
    std::string count;                 // the last line, after "qd-release: "
    bool ended_early;
};

// A manifest written by hand and signed as it stands.
void resign_as_written(SignedRelease& release, const std::string& manifest)
{
    write_file(release.release / "native-integrity.txt", manifest);
    release.sign_as_written();
}

// The tool's manifest lists in byte order (a manifest written by hand, in
// the order of the release's files): 2 Quillarden.exe, 3
// QuillardenCore.exe, 4 _brannock/lib/helpers.py, 5 _brannock/runtime.py,
// 6 mql5/Ferrowick.ex5, 7 osterly.json, 8 qd_verify.dll, 9 varnel.json.
const EveryFailureCase EVERY_FAILURE_CASES[] = {
    {"a changed file, a missing one and an unlisted one", "",
     [](SignedRelease& r) {
         write_file(r.release / "varnel.json", "{}\n");
         fs::remove(r.release / "mql5/Ferrowick.ex5");
         write_file(r.release / "_brannock/lib/extra.py", "");
     },
     {{"line 6 of the manifest: \"mql5/Ferrowick.ex5\" cannot be opened: it is missing "
       "(system error 2)",
       "[REFUSED_NOT_OPENED]"},
      {"line 9 of the manifest: the digest of \"varnel.json\" differs", "[REFUSED_DIGEST_DIFFERS]"},
      {"\"_brannock/lib/extra.py\" is not listed", "[REFUSED_UNLISTED_FILE]"}},
     "3 failures: 3 found by the verification", false},
    {"refused lines, a required entry and an unlisted data file", "",
     [](SignedRelease& r) {
         std::vector<ReleaseFile> listed;
         for (const ReleaseFile& file : r.files) {
             if (file.path != "osterly.json")
                 listed.push_back(file);
         }
         resign_as_written(r, manifest_for(listed) + manifest_line(sha256_hex(""), "_brannock/con") +
                       manifest_line(sha256_hex(""), "_brannock/\xFF.py"));
         write_file(r.release / "ravelwood/x.json", "");
     },
     {{"line 9 of the manifest: \"_brannock/con\" breaks a path rule", "[REFUSED_PATH_RULE]"},
      {"line 10 of the manifest: \"_brannock/\\xFF.py\" is not valid UTF-8",
       "[REFUSED_PATH_NOT_UTF8]"},
      {"the required entry \"osterly.json\" is not listed", "[REFUSED_REQUIRED_ENTRY_MISSING]"},
      {"\"ravelwood/x.json\" is not listed", "[REFUSED_UNLISTED_FILE]"}},
     "4 failures: 4 found by the verification", false},
    {"deliverables that trust another key beside a changed file", TEST_RELEASE_PUBLIC_KEY_HEX,
     [](SignedRelease& r) { write_file(r.release / "osterly.json", "changed"); },
     {{"line 7 of the manifest: the digest of \"osterly.json\" differs", "[REFUSED_DIGEST_DIFFERS]"},
      {"Quillarden.exe trusts key id 87f366d8ccae0830, not the key",
       "exit status 72"},
      {"qd_verify.dll trusts key id 87f366d8ccae0830", "would answer no"}},
     "3 failures: 1 found by the verification, 2 in the deliverables' keys", false},
    {"deliverables alone", TEST_RELEASE_PUBLIC_KEY_HEX, [](SignedRelease&) {},
     {{"Quillarden.exe trusts key id"}, {"qd_verify.dll trusts key id"}},
     "2 failures: 2 in the deliverables' keys", false},
    {"a manifest changed after signing ends the list at once", "",
     [](SignedRelease& r) {
         write_file(r.release / "varnel.json", "{}\n");
         std::string manifest = read_file(r.release / "native-integrity.txt");
         write_file(r.release / "native-integrity.txt", manifest + manifest_line(sha256_hex(""), "x"));
     },
     {{"the signature does not verify", "[REFUSED_SIGNATURE_INVALID]"},
      {"a signature of another key verifies with that key's public key given here, for "
       "deliverables built to trust it",
       "64 bytes of pure Ed25519 over the bytes of native-integrity.txt as they are now"}},
     "1 failure: 1 found by the verification", true},
    {"a line without its line feed ends the list after a changed file", "",
     [](SignedRelease& r) {
         write_file(r.release / "QuillardenCore.exe", "changed");
         write_file(r.release / "_brannock/unlisted.py", "");
         std::string manifest = read_file(r.release / "native-integrity.txt");
         resign_as_written(r, manifest.substr(0, manifest.size() - 1));
     },
     {{"line 3 of the manifest: the digest of \"QuillardenCore.exe\" differs",
       "[REFUSED_DIGEST_DIFFERS]"},
      {"line 9 of the manifest: it is not ended by a line feed", "[REFUSED_LINE_WITHOUT_LF]"}},
     "2 failures: 2 found by the verification", true},
};

void PrintTo(const EveryFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

// The lines of text, without their line feeds.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', at)) {
        lines.push_back(text.substr(at, lf - at));
        at = lf + 1;
    }
    return lines;
}

// Each of the fragments in line, in their order.
bool line_says(const std::string& line, const std::vector<std::string>& fragments)
{
    size_t at = 0;
    for (const std::string& fragment : fragments) {
        at = line.find(fragment, at);
        if (at == std::string::npos)
            return false;
        at += fragment.size();
    }
    return true;
}

class QdReleaseCheckEveryFailure : public ::testing::TestWithParam<EveryFailureCase> {};

TEST_P(QdReleaseCheckEveryFailure, ListsThemInOrderThenTheirCount)
{
    const EveryFailureCase& c = GetParam();
    SignedRelease signed_release(c.trusted_key);
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    c.arrange(signed_release);

    ToolRun run = signed_release.check();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("verified"), std::string::npos) << run.out;
    std::vector<std::string> lines = lines_of(run.err);
    std::vector<std::string> failures;
    for (const std::string& line : lines) {
        if (line.find("the verification ended") == std::string::npos &&
            line.find(" failure") == std::string::npos)
            failures.push_back(line);
    }
    ASSERT_EQ(failures.size(), c.failures.size()) << run.err;
    for (size_t i = 0; i < failures.size(); i++)
        EXPECT_TRUE(line_says(failures[i], c.failures[i]))
            << "expected " << c.failures[i].front() << " in: " << failures[i];
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "qd-release: " + c.count);
    bool ended = run.err.find("qd-release: the verification ended at that failure") != std::string::npos;
    EXPECT_EQ(ended, c.ended_early) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseCheckEveryFailure, ::testing::ValuesIn(EVERY_FAILURE_CASES),
                         CaseName());

// Past the list's room the failures are counted: the first thousand are
// listed, and the last, which lies after the ones counted only.
TEST(QdReleaseCheckEveryFailure, CountsWhatTheListHasNoRoomFor)
{
    SignedRelease signed_release;
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    fs::create_directories(signed_release.release / "_brannock/many");
    for (int i = 0; i < 1005; i++) {
        char name[32];
        snprintf(name, sizeof name, "_brannock/many/%04d.py", i);
        write_file(signed_release.release / name, "");
    }
    ToolRun run = signed_release.check();
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines = lines_of(run.err);
    size_t listed = 0;
    for (const std::string& line : lines)
        listed += line.find("[REFUSED_UNLISTED_FILE]") != std::string::npos;
    EXPECT_EQ(listed, 1001u);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "qd-release: ... 4 failures of the verification not listed");
    EXPECT_NE(lines[lines.size() - 2].find("[REFUSED_UNLISTED_FILE]"), std::string::npos);
    EXPECT_EQ(lines.back(), "qd-release: 1005 failures: 1005 found by the verification");
}

} // namespace
