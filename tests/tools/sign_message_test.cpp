// qd-release sign-message: the signature it writes is what the library's three
// checks accept for the message, from a file or standard input, up to the
// checks' own limit; everything else is refused with nothing on standard output.
#include <gtest/gtest.h>

#include "api/exports.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_tree.h"
#include "tests/tools/release_tool_runner.h"

namespace {

enum class Source { file, dash, standard_input };

struct SignMessageCase {
    const char* name;
    Source source;
    std::string message;
    int status;
    const char* said; // in the refusal ("" when signed)
};

const SignMessageCase kSignMessageCases[] = {
    {"message_in_a_file", Source::file, "permit: account 7, buy 3 lots", 0, ""},
    {"dash_reads_standard_input", Source::dash, "ticket 12345", 0, ""},
    {"no_file_reads_standard_input", Source::standard_input, "ticket 12345", 0, ""},
    {"empty_file", Source::file, "", 0, ""},
    {"empty_standard_input", Source::dash, "", 0, ""},
    {"bytes_that_are_no_text", Source::file, std::string("\0\xff\r\n\0", 5), 0, ""},
    {"largest_message_in_a_file", Source::file, std::string(MAX_SIGNED_MESSAGE_BYTES, 'p'), 0, ""},
    {"largest_message_on_standard_input", Source::dash,
     std::string(MAX_SIGNED_MESSAGE_BYTES, 'p'), 0, ""},
    {"one_byte_too_long_in_a_file", Source::file, std::string(MAX_SIGNED_MESSAGE_BYTES + 1, 'p'),
     1, "2097152"},
    {"one_byte_too_long_on_standard_input", Source::dash,
     std::string(MAX_SIGNED_MESSAGE_BYTES + 1, 'p'), 1, "2097152"},
};

void PrintTo(const SignMessageCase& c, std::ostream* out)
{
    *out << c.name;
}

int check_all_three(const std::string& message, const std::string& signature)
{
    const uint8_t* m = (const uint8_t*)message.data();
    const uint8_t* s = (const uint8_t*)signature.data();
    return qd_verify_signature(m, message.size(), s, signature.size()) +
           verify_execution_permit(m, message.size(), s, signature.size()) +
           verify_order_ticket(m, message.size(), s, signature.size());
}

class QdReleaseSignMessage : public ::testing::TestWithParam<SignMessageCase> {};

TEST_P(QdReleaseSignMessage, SignsWhatTheChecksAcceptOrRefuses)
{
    const SignMessageCase& c = GetParam();
    TempDir dir;
    write_test_key_file(dir / "test.key");
    write_file(dir / "message", c.message);
    const std::string key = (dir / "test.key").string();
    ToolRun run = c.source == Source::file
                      ? run_tool({"sign-message", key, (dir / "message").string()})
                  : c.source == Source::dash ? run_tool({"sign-message", key, "-"}, ToolInput{c.message, {}, {}})
                                             : run_tool({"sign-message", key}, ToolInput{c.message, {}, {}});

    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
        EXPECT_EQ(run.err, "");
        ASSERT_EQ(run.out.size(), 64u);
        EXPECT_EQ(check_all_three(c.message, run.out), 3);
        std::string changed = c.message + "!";
        EXPECT_EQ(check_all_three(changed, run.out), 0);
    } else {
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseSignMessage, ::testing::ValuesIn(kSignMessageCases),
                         CaseName());

// Another key signs too (the core program's developers use a development
// key); the test build's checks, which trust the test key, refuse it.
TEST(QdReleaseSignMessageKeys, AnotherKeySignsWhatOnlyItsBuildAccepts)
{
    TempDir dir;
    make_key_pair(dir / "dev");
    ToolRun run = run_tool({"sign-message", (dir / "dev.key").string()}, ToolInput{"permit", {}, {}});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.size(), 64u);
    EXPECT_EQ(check_all_three("permit", run.out), 0);
}

struct RefusedCall {
    const char* name;
    std::vector<std::string> args; // "KEY", "PUB" and "DIR/" stand for the test's own files
    int status;
    const char* said;
};

const RefusedCall kRefusedCalls[] = {
    {"public_key_as_the_key", {"PUB", "-"}, 2, "dev.pub"},
    {"missing_key", {"DIR/missing.key", "-"}, 1, "missing.key"},
    {"missing_message_file", {"KEY", "DIR/missing.bin"}, 1, "missing.bin"},
    {"message_that_is_a_directory", {"KEY", "DIR/"}, 1, "not a regular file"},
    {"no_key", {}, 2, "sign-message takes KEYFILE"},
    {"one_argument_too_many", {"KEY", "-", "-"}, 2, "sign-message takes KEYFILE"},
};

void PrintTo(const RefusedCall& c, std::ostream* out)
{
    *out << c.name;
}

class QdReleaseSignMessageRefusal : public ::testing::TestWithParam<RefusedCall> {};

TEST_P(QdReleaseSignMessageRefusal, WritesNoSignature)
{
    const RefusedCall& c = GetParam();
    TempDir dir;
    make_key_pair(dir / "dev");
    std::vector<std::string> args = {"sign-message"};
    for (const std::string& arg : c.args) {
        if (arg == "KEY")
            args.push_back((dir / "dev.key").string());
        else if (arg == "PUB")
            args.push_back((dir / "dev.pub").string());
        else if (arg.compare(0, 4, "DIR/") == 0)
            args.push_back((dir.path() / arg.substr(4)).string());
        else
            args.push_back(arg);
    }
    ToolRun run = run_tool(args, ToolInput{"permit", {}, {}});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseSignMessageRefusal, ::testing::ValuesIn(kRefusedCalls),
                         CaseName());

TEST(QdReleaseSignMessageOutput, RefusesToWriteTheSignatureToATerminal)
{
    QD_POSIX_ONLY("a pseudo-terminal");
    TempDir dir;
    write_test_key_file(dir / "test.key");
    write_file(dir / "message", "permit");
    ToolRun run = run_tool_writing_to_terminal({"sign-message", (dir / "test.key").string(),
                                        (dir / "message").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("terminal"), std::string::npos) << run.err;
}

TEST(QdReleaseSignMessageOutput, HasHelpThatTellsTheExitCodes)
{
    ToolRun run = run_tool({"sign-message", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage: qd-release sign-message"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2,097,152"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Exit status"), std::string::npos) << run.out;
}

} // namespace
