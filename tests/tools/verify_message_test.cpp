// qd-release verify-message: whether a signature of a message holds, with the
// key given or the key compiled into a deliverable, answering as the
// library's three checks answer for the same key.
#include <functional>

#include <gtest/gtest.h>

#include "api/exports.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/support/test_signing.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"

namespace {

// Runs the release tool's verify-message command on files written to a fresh temporary directory,
// then compares its exit status and output with what a table row expects. A row holds a message, a
// function that makes a signature from it, and where the key comes from; one parameterised body
// turns these into an argument list. Where the key is the test key, the same bytes also go to
// qd_verify_signature in this process, and the two verdicts must agree. A separate test passes a
// signature from sign-message to verify-message, under a fresh key and then under the library's.
enum class KeyGiven { library, launcher, test_key_digits, not_a_deliverable };

std::string signed_by_test_key(const std::string& message)
{
    // The raw bytes are copied by iterator, so a zero byte does not end the string, and a case can
    // then append, cut or flip bytes with string operations.
    std::vector<uint8_t> signature = sign_message(test_release_key_pair(), message);
    return std::string(signature.begin(), signature.end());
}

struct VerifyMessageCase {
    const char* name;
    std::string message;
    // Called in the test body with the row's message, so nothing is signed while the static table
    // is built. Taking the message lets a row sign other text or damage the result.
    std::function<std::string(const std::string& message)> signature;
    KeyGiven key;
    int status;
    std::string said; // on standard output when 0, else on standard error
};

const VerifyMessageCase VERIFY_MESSAGE_CASES[] = {
    {"a permit and the library's key", "permit: account 7, buy 3 lots", signed_by_test_key,
     KeyGiven::library, 0,
     "the signature holds for key id 87f366d8ccae0830 (a TEST-KEY build), the key of "},
    {"a ticket and the launcher's key", "ticket 12345", signed_by_test_key, KeyGiven::launcher, 0,
     "the signature holds for key id 87f366d8ccae0830"},
    {"the key given as digits", "ticket 12345", signed_by_test_key, KeyGiven::test_key_digits, 0,
     "the signature holds for key id 87f366d8ccae0830, the key given\n"},
    {"the empty message", "", signed_by_test_key, KeyGiven::library, 0, "holds"},
    {"the longest message", std::string(MAX_SIGNED_MESSAGE_BYTES, 'p'), signed_by_test_key,
     KeyGiven::library, 0, "holds"},
    {"a message one byte too long", std::string(MAX_SIGNED_MESSAGE_BYTES + 1, 'p'),
     signed_by_test_key, KeyGiven::library, 1, "more than 2097152"},
    {"a changed byte of the message", "permit: account 7, buy 3 lots",
     [](const std::string& message) { return signed_by_test_key(message + "0"); },
     KeyGiven::library, 1,
     "the signature does not hold for key id 87f366d8ccae0830 (a TEST-KEY build)"},
    {"a changed bit of the signature", "ticket 12345",
     [](const std::string& message) {
         std::string signature = signed_by_test_key(message);
         // One bit changes and the length stays 64, so the refusal must come from the signature
         // check and not from the length check.
         signature[40] ^= 0x01;
         return signature;
     },
     KeyGiven::test_key_digits, 1, "does not hold for key id 87f366d8ccae0830, the key given"},
    {"signed with another key", "ticket 12345",
     [](const std::string& message) {
         // This signature is well formed and holds for its own key, so only the choice of key can
         // make it fail.
         std::vector<uint8_t> signature = sign_message(random_key_pair(), message);
         return std::string(signature.begin(), signature.end());
     },
     KeyGiven::library, 1, "does not hold"},
    {"a signature of 63 bytes", "ticket 12345",
     [](const std::string& message) { return signed_by_test_key(message).substr(0, 63); },
     KeyGiven::library, 1, "holds 63 bytes, not the 64 of a signature"},
    {"a signature of 65 bytes", "ticket 12345",
     [](const std::string& message) { return signed_by_test_key(message) + "x"; },
     KeyGiven::library, 1, "holds 65 bytes, not the 64 of a signature"},
    {"a file without a compiled-in key", "ticket 12345", signed_by_test_key,
     KeyGiven::not_a_deliverable, 1, "it holds no compiled-in key"},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, and shows the
// name in place of the object's raw bytes.
void PrintTo(const VerifyMessageCase& c, std::ostream* out)
{
    *out << c.name;
}

class QdReleaseVerifyMessage : public ::testing::TestWithParam<VerifyMessageCase> {};

TEST_P(QdReleaseVerifyMessage, AnswersAsTheLibrarysChecks)
{
    const VerifyMessageCase& c = GetParam();
    TempDir dir;
    // Made once and kept, because the file and the library call below must see the same bytes; a
    // second call in the random-key row would give a different signature.
    const std::string signature = c.signature(c.message);
    write_file(dir / "message", c.message);
    write_file(dir / "message.sig", signature);
    write_file(dir / "other.dll", elf_file({{".rodata", "x"}}));
    std::vector<std::string> key_option;
    switch (c.key) {
    case KeyGiven::library: key_option = {"--deliverable", QD_LIBRARY}; break;
    case KeyGiven::launcher: key_option = {"--deliverable", QD_LAUNCHER}; break;
    case KeyGiven::test_key_digits: key_option = {"--pubkey", TEST_RELEASE_PUBLIC_KEY_HEX}; break;
    case KeyGiven::not_a_deliverable: key_option = {"--deliverable", (dir / "other.dll").string()}; break;
    }
    std::vector<std::string> args = {"verify-message"};
    args.insert(args.end(), key_option.begin(), key_option.end());
    args.push_back((dir / "message").string());
    args.push_back((dir / "message.sig").string());
    ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string& shown = c.status == 0 ? run.out : run.err;
    EXPECT_NE(shown.find(c.said), std::string::npos) << "expected " << c.said << " in: " << shown;
    if (c.status != 0) {
        EXPECT_EQ(run.out, "");
    }

    // Every key here is the test key, which this build's library trusts.
    if (c.key != KeyGiven::not_a_deliverable) {
        // Only the answer 1 corresponds to exit status 0; every other answer must go with 1. The
        // row without a compiled-in key is left out because its signature is good: the library
        // would accept it while the tool has no key to check with.
        const int library = qd_verify_signature((const uint8_t*)c.message.data(), c.message.size(),
                                                (const uint8_t*)signature.data(), signature.size());
        EXPECT_EQ(run.status, library == 1 ? 0 : 1) << "the library answers " << library;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseVerifyMessage, ::testing::ValuesIn(VERIFY_MESSAGE_CASES),
                         CaseName());

// What sign-message writes, verify-message accepts, for that key only.
TEST(QdReleaseVerifyMessage, AcceptsWhatSignMessageWrote)
{
    TempDir dir;
    make_key_pair(dir / "dev");
    write_file(dir / "permit", "permit: account 9");
    ToolRun signed_run = run_tool({"sign-message", (dir / "dev.key").string(), (dir / "permit").string()});
    ASSERT_EQ(signed_run.status, 0) << signed_run.err;
    write_file(dir / "permit.sig", signed_run.out);
    const std::string permit = (dir / "permit").string();
    const std::string sig = (dir / "permit.sig").string();
    // Here --pubkey names a file, while the table passes the digits themselves, so both forms of
    // the option are covered.
    ToolRun held = run_tool({"verify-message", "--pubkey", (dir / "dev.pub").string(), permit, sig});
    EXPECT_EQ(held.status, 0) << held.err;
    // The same two files must fail under the library's key, which shows that the success above
    // depended on the fresh key.
    ToolRun other = run_tool({"verify-message", "--deliverable", QD_LIBRARY, permit, sig});
    EXPECT_EQ(other.status, 1) << other.out;
}

} // namespace
