// qd-release check: the round trip from a fresh key to "verified", and the
// tool's words for the refusal that the verification noted: the check's name
// (the reason of the table), its path and line.
#include <stdio.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wine_host.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"
#include "tests/tools/signed_release.h"
#include "verify/verify.h"

namespace fs = std::filesystem;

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
    // Relative to the release's parent, the working directory for the run: a
    // path relative to another volume (a Windows drive) has no relative form.
    const fs::path before = fs::current_path();
    fs::current_path(signed_release.release.path().parent_path());
    std::string relative = signed_release.release.path().filename().string() + "/";
    ToolRun by_digits = run_tool({"check", relative, digits});
    fs::current_path(before);
    EXPECT_EQ(by_digits.status, 0) << by_digits.err;
}

struct CheckRefusal {
    const char* name;
    std::function<void(SignedRelease& release)> arrange;
    RefusalReason reason;               // named in brackets at the end
    std::vector<std::string> explained; // each must appear in the explanation
};

#define QD_REASON_NAME(name, limit, path_form, scope, message) #name,
const char* const REASON_NAMES[REFUSAL_REASON_COUNT] = {QD_REFUSAL_REASONS(QD_REASON_NAME)};
#undef QD_REASON_NAME

// A manifest written by hand and signed as it stands.
static void resign(SignedRelease& release, const std::string& manifest)
{
    write_file(release.release / "native-integrity.txt", manifest);
    release.sign_as_written();
}

// The release's files but for one, with a manifest written by hand
// (the tool would refuse it) and signed as it stands.
static void resign_without(SignedRelease& release, const std::string& left_out,
                           const std::vector<ReleaseFile>& extra_first = {})
{
    std::vector<ReleaseFile> listed = extra_first;
    for (const ReleaseFile& file : release.files) {
        if (file.path != left_out)
            listed.push_back(file);
    }
    write_file(release.release / "native-integrity.txt", manifest_for(listed));
    release.sign_as_written();
}

// The tool's manifest lists in byte order: 2 Quillarden.exe, 3
// QuillardenCore.exe, 4 _brannock/lib/helpers.py, 5 _brannock/runtime.py,
// 6 mql5/Ferrowick.ex5, 7 osterly.json, 8 qd_verify.dll, 9 varnel.json.
static const CheckRefusal CHECK_REFUSALS[] = {
    {"changed byte",
     [](SignedRelease& r) { write_file(r.release / "varnel.json", "{\"varnel\": 2}\n"); },
     REFUSED_DIGEST_DIFFERS, {"varnel.json", "digest", "line 9 of the manifest"}},
    {"unlisted runtime file",
     [](SignedRelease& r) { write_file(r.release / "_brannock/lib/extra.py", ""); },
     REFUSED_UNLISTED_FILE, {"\"_brannock/lib/extra.py\"", "not listed", "\"_brannock\""}},
    {"unlisted data file", [](SignedRelease& r) { write_file(r.release / "ravelwood/x", ""); },
     REFUSED_UNLISTED_FILE, {"\"ravelwood/x\"", "not listed", "\"ravelwood\" may hold"}},
    {"listed file deleted", [](SignedRelease& r) { fs::remove(r.release / "osterly.json"); },
     REFUSED_NOT_OPENED, {"\"osterly.json\"", "missing", "system error 2"}},
    {"required entry not listed", [](SignedRelease& r) { resign_without(r, "varnel.json"); },
     REFUSED_REQUIRED_ENTRY_MISSING, {"required entry", "\"varnel.json\""}},
    {"line breaking a path rule",
     [](SignedRelease& r) {
         write_file(r.release / "con", "device");
         resign_without(r, "", {{"con", "device"}});
     },
     REFUSED_PATH_RULE, {"line 2", "\"con\"", "device name"}},
    {"manifest changed after signing",
     [](SignedRelease& r) {
         std::string manifest = read_file(r.release / "native-integrity.txt");
         manifest[0] = 'q';
         write_file(r.release / "native-integrity.txt", manifest);
     },
     REFUSED_SIGNATURE_INVALID, {"signature"}},
    {"runtime directory missing",
     [](SignedRelease& r) {
         fs::remove_all(r.release / "_brannock");
         std::vector<ReleaseFile> listed;
         for (const ReleaseFile& file : r.files) {
             if (file.path.compare(0, 10, "_brannock/") != 0)
                 listed.push_back(file);
         }
         write_file(r.release / "native-integrity.txt", manifest_for(listed));
         r.sign_as_written();
     },
     REFUSED_SCANNED_DIR_MISSING, {"no \"_brannock\""}},
    {"header with CR LF line ends",
     [](SignedRelease& r) {
         std::string manifest = read_file(r.release / "native-integrity.txt");
         resign(r, "QUILLARDEN-NATIVE-MANIFEST-1\r\n" + manifest.substr(29));
     },
     REFUSED_HEADER, {"line 1 of the manifest", "\"QUILLARDEN-NATIVE-MANIFEST-1\"", "CR LF"}},
    {"digest in capitals",
     [](SignedRelease& r) {
         std::string manifest = read_file(r.release / "native-integrity.txt");
         for (size_t i = 29; i < 29 + 64; i++)
             manifest[i] = (char)toupper((unsigned char)manifest[i]);
         resign(r, manifest);
     },
     REFUSED_DIGEST_DIGITS, {"line 2", "A-F"}},
    {"path not UTF-8",
     [](SignedRelease& r) {
         resign(r, read_file(r.release / "native-integrity.txt") +
                       manifest_line(sha256_hex(""), "_brannock/\xFF.py"));
     },
     REFUSED_PATH_NOT_UTF8, {"line 10", "\"_brannock/\\xFF.py\"", "UTF-8"}},
    {"path listed twice",
     [](SignedRelease& r) {
         resign(r, read_file(r.release / "native-integrity.txt") +
                       manifest_line(sha256_hex("x"), "OSTERLY.JSON"));
     },
     REFUSED_DUPLICATE_ENTRY, {"line 10", "\"OSTERLY.JSON\"", "second time"}},
    {"signature missing", [](SignedRelease& r) { fs::remove(r.release / "native-integrity.sig"); },
     REFUSED_NOT_OPENED, {"\"native-integrity.sig\"", "missing"}},
    {"signature of 63 bytes",
     [](SignedRelease& r) {
         std::string signature = read_file(r.release / "native-integrity.sig");
         write_file(r.release / "native-integrity.sig", signature.substr(0, 63));
     },
     REFUSED_SIGNATURE_SIZE, {"exactly 64 bytes"}},
    {"manifest over its limit",
     [](SignedRelease& r) { resign(r, std::string(MAX_MANIFEST_BYTES + 1, 'm')); },
     REFUSED_MANIFEST_TOO_LARGE, {"more than 2,097,152 bytes"}},
    {"listed file replaced by a link",
     [](SignedRelease& r) {
         fs::rename(r.release / "osterly.json", r.release / "osterly.real");
         make_link_or_skip("osterly.real", r.release / "osterly.json");
     },
     REFUSED_LINK, {"line 7", "\"osterly.json\"", "link"}},
    {"link in the runtime directory",
     [](SignedRelease& r) { make_link_or_skip("../mql5", r.release / "_brannock/mql5", true); },
     REFUSED_LINK, {"\"_brannock/mql5\"", "link"}},
    {"plain file named like the data directory",
     [](SignedRelease& r) {
         if (running_under_wine())
             GTEST_SKIP() << "Wine answers the listing of a plain file with system error 123 "
                             "(a name it refuses), not Windows' 267 (not a directory)";
         std::vector<ReleaseFile> listed = r.files;
         listed.push_back({"ravelwood", "plain"});
         write_file(r.release / "ravelwood", "plain");
         resign(r, manifest_for(listed));
     },
     REFUSED_NOT_LISTED, {"\"ravelwood\"", "cannot be listed", "not a directory"}},
    {"directory beyond the scan's depth",
     [](SignedRelease& r) { fs::create_directories(r.release / nested_runtime_directory(33)); },
     REFUSED_SCAN_TOO_DEEP, {"\"" + nested_runtime_directory(33) + "\"", "deeper than 32 levels"}},
};

// Test names and failure messages show the case by its name.
static void PrintTo(const CheckRefusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class QdReleaseCheckRefusal : public ::testing::TestWithParam<CheckRefusal> {};

// With --first, the refusal alone ends the output, as the launcher stops at
// it; without, the same refusal comes first and the count of failures last.
TEST_P(QdReleaseCheckRefusal, ExplainsTheFirstFailedCheck)
{
    SignedRelease signed_release;
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    GetParam().arrange(signed_release);
    if (::testing::Test::IsSkipped())
        return;

    ToolRun run = run_tool({"check", "--first", signed_release.dir(), signed_release.public_key()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("verified"), std::string::npos);
    for (const std::string& words : GetParam().explained)
        EXPECT_NE(run.err.find(words), std::string::npos) << "expected " << words << " in: " << run.err;
    std::string check = std::string("[") + REASON_NAMES[GetParam().reason] + "]\n";
    ASSERT_GE(run.err.size(), check.size());
    EXPECT_EQ(run.err.substr(run.err.size() - check.size()), check) << run.err;

    ToolRun every = signed_release.check();
    EXPECT_EQ(every.status, 1);
    EXPECT_EQ(every.out.find("verified"), std::string::npos);
    ASSERT_EQ(every.err.compare(0, run.err.size(), run.err), 0)
        << "--first:\n" << run.err << "every failure:\n" << every.err;
    EXPECT_NE(every.err.find(" found by the verification\n"), std::string::npos) << every.err;
}

// What is no installation at all is said once, in the same words by check
// and manifest, rather than as the verification's failure and the two
// deliverables it cannot open.
TEST(QdReleaseCheck, SaysOnceWhatTheRootIsWhenItIsNoInstallation)
{
    TempDir elsewhere;
    write_file(elsewhere / "plain", "x");
    fs::create_directory(elsewhere / "release");
    struct Case {
        std::string root;
        std::string said;
    };
    const std::string missing = (elsewhere / "no-installation").string();
    const std::string plain = (elsewhere / "plain").string();
    const std::string link = (elsewhere / "link").string();
    std::vector<Case> cases = {
        {missing, missing + " does not exist"},
        {plain, plain + " is not a directory"},
    };
    // Where no link can be made (Wine), that case is not shown.
    std::string why;
    if (make_directory_symlink(elsewhere / "release", elsewhere / "link", &why))
        cases.push_back({link, link + " is a link: the verification follows none, the root included"});
#ifndef _WIN32
    // On Windows these are paths like any other.
    cases.push_back({"C:\\Program Files\\Quillarden",
                     "C:\\Program Files\\Quillarden looks like a Windows path, which names nothing here"});
    cases.push_back({"\\\\server\\share\\Quillarden",
                     "\\\\server\\share\\Quillarden looks like a Windows path, which names nothing here"});
#endif
    for (const Case& c : cases) {
        for (const char* command : {"check", "manifest"}) {
            std::vector<std::string> args = {command, c.root};
            if (std::string(command) == "check")
                args.push_back(TEST_RELEASE_PUBLIC_KEY_HEX);
            ToolRun run = run_tool(args);
            EXPECT_EQ(run.status, 1) << command << " " << c.root;
            EXPECT_EQ(run.out, "") << command << " " << c.root;
            EXPECT_EQ(run.err.compare(0, 12 + c.said.size(), "qd-release: " + c.said), 0)
                << command << ": " << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << command << ": " << run.err;
        }
    }
    EXPECT_FALSE(exists_entry(elsewhere / "release/native-integrity.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseCheckRefusal, ::testing::ValuesIn(CHECK_REFUSALS),
                         CaseName());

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
    make_owner_only(keys / "test.key");
    TempDir release;
    std::vector<ReleaseFile> files = standard_release_files();
    files.front().contents = read_file(QD_LAUNCHER);
    ASSERT_EQ(files.front().path, "Quillarden.exe");
    for (ReleaseFile& file : files) {
        if (file.path == "qd_verify.dll")
            file.contents = read_file(QD_LIBRARY);
    }
    write_release_files(release.path(), files);
    fs::permissions(release / "Quillarden.exe", fs::perms::owner_all);
    ASSERT_EQ(run_tool({"manifest", release.path().string()}).status, 0);
    ASSERT_EQ(run_tool({"sign", release.path().string(), (keys / "test.key").string()}).status, 0);

    EXPECT_EQ(exit_code_of((release / "Quillarden.exe").string(), {"--verify-only"}), 0);
    write_file(release / "_brannock/unlisted.py", "");
    EXPECT_EQ(exit_code_of((release / "Quillarden.exe").string(), {"--verify-only"}), 72);
}

// A directory whose name holds a backslash has no Windows form: the
// verification would read ".../bs\x" as ".../bs/x" and answer for that
// intact release beside it. check and manifest refuse such a root instead.
TEST(QdReleaseCheck, RefusesARootHoldingABackslashInsteadOfTheReleaseItWouldReach)
{
    QD_POSIX_ONLY("a Windows name cannot hold a backslash");
    SignedRelease signed_release;
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    TempDir parent;
    fs::create_directories(parent / "bs/x");
    fs::create_directories(parent / "bs\\x");
    fs::copy(signed_release.release.path(), parent / "bs/x", fs::copy_options::recursive);
    fs::copy(signed_release.release.path(), parent / "bs\\x", fs::copy_options::recursive);
    write_file(parent / "bs\\x" / "varnel.json", "changed");
    const std::string decoy = (parent / "bs\\x").string();
    const std::string pub = (signed_release.keys / "vendor.pub").string();
    EXPECT_EQ(run_tool({"check", (parent / "bs/x").string(), pub}).status, 0);

    ToolRun check = run_tool({"check", decoy, pub});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_NE(check.err.find("holds a backslash in a name"), std::string::npos) << check.err;
    ToolRun manifest = run_tool({"manifest", decoy});
    EXPECT_NE(manifest.status, 0) << manifest.out << manifest.err;
    EXPECT_NE(manifest.err.find("holds a backslash in a name"), std::string::npos)
        << manifest.err;
    EXPECT_EQ(read_file(parent / "bs/x" / "native-integrity.txt"),
              read_file(signed_release.release / "native-integrity.txt"));
}

// With both streams in one log (> log 2>&1, as CI keeps one), the lines
// come in the order they were written: the failure, the deliverables'
// trust (standard output), then the count of failures.
TEST(QdReleaseCheck, OneLogOfBothStreamsHoldsTheLinesInTheirOrder)
{
    QD_POSIX_ONLY("the case runs the tool through a POSIX shell to join its streams");
#ifndef _WIN32
    SignedRelease signed_release;
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    write_file(signed_release.release / "varnel.json", "changed");
    const std::string command = "'" + std::string(QD_RELEASE_TOOL) + "' check '" +
                                signed_release.dir() + "' '" +
                                (signed_release.keys / "vendor.pub").string() + "' 2>&1";
    FILE* joined = popen(command.c_str(), "r");
    ASSERT_NE(joined, nullptr);
    std::string log;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, joined)) > 0)
        log.append(chunk, got);
    EXPECT_NE(pclose(joined), 0);
    const size_t failure_line = log.find("varnel.json");
    const size_t key_line = log.find("checking against key id");
    const size_t count_line = log.find("1 failure");
    ASSERT_NE(failure_line, std::string::npos) << log;
    ASSERT_NE(key_line, std::string::npos) << log;
    ASSERT_NE(count_line, std::string::npos) << log;
    EXPECT_LT(failure_line, key_line) << log;
    EXPECT_LT(key_line, count_line) << log;
#endif
}
