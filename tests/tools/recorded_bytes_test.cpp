// What qd-release gives alike on both builds, held to bytes recorded once in
// tests/tools/recorded/: the manifest of a small tree with names beyond
// ASCII, whose root is given by a path beyond ASCII, and the repository's
// test key (the one private key the tree may hold) sealed with a passphrase
// beyond ASCII, opened from the environment. The same cases
// run against the POSIX tool and, under Wine or on Windows, the Windows tool,
// which reads its command line and environment as UTF-16: the C runtime's
// argv and getenv give them in the ANSI code page, where "Grüße" is other
// bytes than its UTF-8.
//
// The files are recorded anew by running, in the POSIX build,
//   QD_RECORD_TOOL_BYTES=1 tests/tools/test_qd_release
//     --gtest_filter='*QdReleaseRecorded*'
// (one command line), which rewrites the manifest in the source tree; `git
// diff` then shows exactly what changed. The manifest changes with the tree
// below (and with executable_fixture's files, its deliverables). The sealed
// key is rewritten only when named too, QD_RECORD_TOOL_BYTES=sealed-key:
// sealed again, it holds the same key under a new salt and nonce.
#include <sodium.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/support/test_signing.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"

namespace fs = std::filesystem;

namespace {

// "Grüße" in UTF-8.
const char NON_ASCII_WORD[] = "Gr\xC3\xBC\xC3\x9F" "e";

fs::path recorded_file(const std::string& name)
{
    return build_path(std::string(QD_RECORDED_DIR) + "/" + name);
}

// Whether this run records name anew instead of holding the tool to it:
// "1" records the manifest, "sealed-key" the sealed key too.
bool recording(const char* name)
{
    const char* asked = getenv("QD_RECORD_TOOL_BYTES");
    if (asked == nullptr)
        return false;
    return strcmp(name, "native-integrity.txt") == 0 || strcmp(asked, "sealed-key") == 0;
}

// The smallest release the tool takes, its deliverables trusting the test
// key, with names beyond ASCII two directories down. Of the last two, U+FF21
// comes first in UTF-8's byte order and U+1F600 (a surrogate pair) first in
// UTF-16's: the manifest's order is the bytes' on both builds.
std::vector<ReleaseFile> recorded_tree()
{
    std::vector<ReleaseFile> files = release_files_trusting(TEST_RELEASE_PUBLIC_KEY_HEX);
    files.push_back({std::string("mql5/Indicators/") + NON_ASCII_WORD + ".ex5", "indicator"});
    files.push_back({"mql5/Indicators/\xEF\xBC\xA1.ex5", "fullwidth"});
    files.push_back({"mql5/Indicators/\xF0\x9F\x98\x80.ex5", "beyond the basic plane"});
    return files;
}

// The release's root below base, through a directory named beyond ASCII.
fs::path non_ascii_root(const TempDir& base)
{
    return base.path() / fs::u8path(NON_ASCII_WORD) / "release";
}

TEST(QdReleaseRecordedBytes, TheManifestOfATreeBeyondAsciiIsTheRecordedOne)
{
    TempDir base;
    const fs::path root = non_ascii_root(base);
    write_release_files(root, recorded_tree());
    // The path as UTF-8: fs::path::string() is the ANSI code page's on Windows.
    const std::string dir = root.u8string();

    ToolRun made = run_tool({"manifest", dir});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string manifest = read_file(root / "native-integrity.txt");
    if (recording("native-integrity.txt"))
        write_file(recorded_file("native-integrity.txt"), manifest);
    const std::string recorded = read_file(recorded_file("native-integrity.txt"));
    EXPECT_EQ(manifest, recorded);

    // Signed with the test key: Ed25519 signs alike, so the signature is
    // known too, and the tool's own check of the tree verifies it.
    TempDir keys;
    write_test_key_file(keys / "test.key");
    ToolRun sign = run_tool({"sign", dir, (keys / "test.key").u8string()});
    ASSERT_EQ(sign.status, 0) << sign.err;
    EXPECT_EQ(read_file(root / "native-integrity.sig"),
              signature_of(recorded, test_release_key_pair()));
    ToolRun check = run_tool({"check", dir, TEST_RELEASE_PUBLIC_KEY_HEX});
    EXPECT_EQ(check.status, 0) << check.err;
    ASSERT_GE(check.out.size(), 9u) << check.out;
    EXPECT_EQ(check.out.substr(check.out.size() - 9), "verified\n") << check.out;
}

const char PASSPHRASE_VARIABLE[] = "QD_TEST_PASSPHRASE";

// The test key sealed with NON_ASCII_WORD by the POSIX tool, as recorded; or,
// when recording, sealed now (once for the whole run) and recorded.
std::string sealed_test_key_text()
{
    const char name[] = "test_release_key.sealed.key";
    if (!recording(name))
        return read_file(recorded_file(name));
    static const std::string sealed = [&] {
        TempDir dir;
        write_test_key_file(dir / "test.key");
        ToolRun run = run_tool({"passphrase", "--new-passphrase-env", PASSPHRASE_VARIABLE,
                                (dir / "test.key").u8string()},
                               ToolInput{"", {{PASSPHRASE_VARIABLE, NON_ASCII_WORD}}, {}});
        EXPECT_EQ(run.status, 0) << run.err;
        std::string text = read_file(dir / "test.key");
        write_file(recorded_file(name), text);
        return text;
    }();
    return sealed;
}

struct SealedKeyCase {
    const char* name;
    std::string passphrase; // UTF-8, put into the tool's environment
    bool opens;
};

const SealedKeyCase SEALED_KEY_CASES[] = {
    {"the passphrase it was sealed with", NON_ASCII_WORD, true},
    {"another letter beyond ASCII", "Gr\xC3\xBCsse", false},
};

void PrintTo(const SealedKeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class QdReleaseRecordedSealedKey : public ::testing::TestWithParam<SealedKeyCase> {};

TEST_P(QdReleaseRecordedSealedKey, OpensWithThePassphraseFromTheEnvironmentAlone)
{
    const SealedKeyCase& c = GetParam();
    TempDir dir;
    write_file(dir / "test.key", sealed_test_key_text());
    make_owner_only(dir / "test.key");
    const std::string message = "ticket 12345";
    write_file(dir / "message", message);

    ToolRun run = run_tool({"sign-message", "--passphrase-env", PASSPHRASE_VARIABLE,
                            (dir / "test.key").u8string(), (dir / "message").u8string()},
                           ToolInput{"", {{PASSPHRASE_VARIABLE, c.passphrase}}, {}});
    if (!c.opens) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("wrong passphrase"), std::string::npos) << run.err;
        return;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.size(), (size_t)crypto_sign_BYTES) << run.err;
    const std::vector<uint8_t> public_key = decode_hex(TEST_RELEASE_PUBLIC_KEY_HEX);
    EXPECT_EQ(crypto_sign_verify_detached((const uint8_t*)run.out.data(),
                                          (const uint8_t*)message.data(), message.size(),
                                          public_key.data()),
              0);
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseRecordedSealedKey, ::testing::ValuesIn(SEALED_KEY_CASES),
                         CaseName());

} // namespace
