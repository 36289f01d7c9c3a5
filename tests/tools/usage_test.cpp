// The command line of qd-release: help and the version for each command, one
// parser for all of them, and the same exit status for the same kind of
// mistake: 2 for a wrong command line, 1 for a refusal.
#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/tools/release_tool_runner.h"

static const char* const COMMANDS[] = {"keygen",  "manifest",   "sign",         "check",
                                       "inspect", "passphrase", "sign-message", "diff",
                                       "verify-message", "release"};

TEST(QdReleaseUsage, EachCommandHasHelpThatTellsTheExitCodes)
{
    for (const char* command : COMMANDS) {
        for (const char* option : {"--help", "-h"}) {
            ToolRun run = run_tool({command, option});
            EXPECT_EQ(run.status, 0) << command;
            EXPECT_NE(run.out.find(std::string("Usage: qd-release ") + command), std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("Exit status"), std::string::npos) << run.out;
        }
    }
    EXPECT_EQ(run_tool({"--help"}).status, 0);
    EXPECT_EQ(run_tool({"-h"}).status, 0);
}

// "qd-release 1.0.0": the project's version, from every command.
TEST(QdReleaseUsage, EachCommandTellsTheVersion)
{
    ToolRun top = run_tool({"--version"});
    ASSERT_EQ(top.status, 0);
    ASSERT_EQ(top.out.compare(0, 11, "qd-release "), 0) << top.out;
    EXPECT_TRUE(isdigit((unsigned char)top.out[11])) << top.out;
    for (const char* command : COMMANDS) {
        ToolRun run = run_tool({command, "--version"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out, top.out) << command;
    }
}

TEST(QdReleaseUsage, AWrongCommandLineExitsWithTwo)
{
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"publish"},
        {"keygen"},
        {"keygen", "a", "b"},
        {"manifest"},
        {"sign", "dir"},
        {"check", "dir"},
        {"inspect"},
        {"inspect", "--json", "a", "b"},
        {"inspect", "a", ""},
        {"passphrase"},
        {"passphrase", "-"},
        {"keygen", "--passphrase-env"},
        {"keygen", "--no-passphrase=yes", "name"},
        {"keygen", "--no-passphrase", "--passphrase-env", "PW", "name"},
        {"sign", "--key-fd", "3", "dir", "key"},
        {"diff", "old"},
        {"diff", "old", "new", "third"},
        {"diff", "--pubkey"},
        {"diff", "--pubkey", "a", "--pubkey", "b", "old", "new"},
        {"check", "--quiet", "--verbose", "dir", "key"},
        {"check", "--bogus", "dir", "key"},
        {"check", "-x", "dir", "key"},
        {"inspect", "-weird"},
        {"manifest", "--first", "dir"},
        {"check", "--no-passphrase", "dir", "key"},
        {"sign", "--json", "dir", "key"},
        {"keygen", "--quiet", "name"},
        {"check", "--help=yes"},
        {"check", "--allow-other-key", "dir", "key"},
        {"sign", "--allow-other-key", "--allow-other-key", "dir", "key"},
        {"verify-message", "message", "signature"},
        {"release", "dir"},
        {"release", "--key-fd", "3", "dir", "key"},
        {"release", "--allow-other-key", "dir", "key"},
        {"verify-message", "--pubkey", "a", "--deliverable", "b", "message", "signature"},
        {"verify-message", "--pubkey", "a", "message"},
        {"verify-message", "--pubkey", "a", "-", "signature"},
        {"verify-message", "--deliverable", "a", "--deliverable", "b", "message", "signature"},
    };
    for (const std::vector<std::string>& args : wrong) {
        ToolRun run = run_tool(args);
        std::string line;
        for (const std::string& arg : args)
            line += arg + " ";
        EXPECT_EQ(run.status, 2) << line;
        EXPECT_EQ(run.out, "") << line;
        // The mistake, then the way to the help; not the help itself.
        const std::string command =
            args.empty() || args[0] == "publish" ? "qd-release" : "qd-release " + args[0];
        const size_t end = run.err.find('\n');
        ASSERT_NE(end, std::string::npos) << line << ": " << run.err;
        EXPECT_EQ(run.err.compare(0, 12, "qd-release: "), 0) << line << ": " << run.err;
        EXPECT_EQ(run.err.substr(end + 1), "Try '" + command + " --help' for its usage.\n")
            << line << ": " << run.err;
    }
}

// getopt_long would take an unambiguous abbreviation; the tool takes options
// written out only, so that a script keeps its meaning as options are added.
TEST(QdReleaseUsage, AnAbbreviatedOptionIsRefused)
{
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"keygen", "--no-pass", "name"}, "unknown option --no-pass (write --no-passphrase in full)"},
        {{"sign", "--passphrase-e", "PW", "dir", "key"}, "unknown option --passphrase-e"},
        {{"check", "--js", "dir", "key"}, "unknown option --js (write --json in full)"},
        {{"sign", "--key", "X", "dir"}, "unknown option --key"},
    };
    for (const Case& c : cases) {
        ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, 2) << c.said;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

// A repeated option is refused, not taken as a count or as its last value.
TEST(QdReleaseUsage, EveryOptionCountsOnce)
{
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"check", "--json", "--json", "dir", "key"}, "--json is given twice"},
        {{"check", "-q", "-q", "dir", "key"}, "--quiet is given twice"},
        {{"check", "-q", "--quiet", "dir", "key"}, "--quiet is given twice"},
        {{"manifest", "-vv", "dir"}, "--verbose is given twice"},
        {{"check", "--first", "dir", "--first", "key"}, "--first is given twice"},
        {{"keygen", "--no-passphrase", "--no-passphrase", "name"}, "--no-passphrase is given twice"},
        {{"sign", "--passphrase-fd", "3", "--passphrase-fd=3", "dir", "key"},
         "--passphrase-fd is given twice"},
        {{"diff", "--pubkey", "a", "--pubkey", "a", "old", "new"}, "--pubkey is given twice"},
        {{"sign", "--allow-other-key", "--allow-other-key", "dir", "key"},
         "--allow-other-key is given twice"},
        {{"verify-message", "--deliverable", "a", "--deliverable=a", "m", "s"},
         "--deliverable is given twice"},
        {{"inspect", "--help", "-h"}, "--help is given twice"},
    };
    for (const Case& c : cases) {
        ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, 2) << c.said;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.said;
    }
}

// One kind of mistake, one status, whichever command makes it: the wrong kind
// of key file is a mistake of the command line; a key file that cannot be
// read or used is a refusal.
TEST(QdReleaseUsage, TheSameKindOfMistakeGivesTheSameStatus)
{
    TempDir dir;
    make_key_pair(dir / "vendor");
    write_release_files(dir / "release", standard_release_files());
    ASSERT_EQ(run_tool({"manifest", (dir / "release").string()}).status, 0);
    const std::string release = (dir / "release").string();
    const std::string secret = (dir / "vendor.key").string();
    const std::string public_key = (dir / "vendor.pub").string();
    const std::string missing = (dir / "missing.key").string();
    write_file(dir / "damaged.pub", "0123\n");
    write_file(dir / "permit", "permit");
    ToolRun signed_permit = run_tool({"sign-message", secret, (dir / "permit").string()});
    ASSERT_EQ(signed_permit.status, 0) << signed_permit.err;
    write_file(dir / "permit.sig", signed_permit.out);
    const std::string permit = (dir / "permit").string();
    const std::string permit_signature = (dir / "permit.sig").string();

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {{"check", release, secret}, 2, "is a secret key; give the public key"},
        {{"sign", release, public_key}, 2, "holds a public key, not a secret key"},
        {{"sign-message", public_key, "-"}, 2, "holds a public key, not a secret key"},
        {{"passphrase", public_key}, 2, "holds a public key, not a secret key"},
        {{"diff", "--pubkey", secret, release, release}, 2, "is a secret key"},
        {{"check", release, missing}, 1, "missing.key"},
        {{"sign", release, missing}, 1, "missing.key"},
        {{"check", release, "not-a-key-or-file"}, 1, "neither 64 hexadecimal digits"},
        {{"check", release, (dir / "damaged.pub").string()}, 1, "damaged.pub, line 1"},
        {{"sign", secret, release}, 2, "the operands are swapped: sign takes DIR, then KEYFILE"},
        {{"check", public_key, release}, 2,
         "the operands are swapped: check takes DIR, then PUBKEY ('qd-release check " + release},
        {{"diff", "--pubkey", release, release, public_key}, 2,
         "the operands are swapped: --pubkey takes PUBKEY, not the directory " + release},
        {{"verify-message", "--pubkey", public_key, permit_signature, permit}, 2,
         "the operands are swapped: verify-message takes MESSAGE, then SIGNATURE"},
        // "--" ends the options: what follows is an operand, whatever it looks like.
        {{"inspect", "--", "-weird"}, 1, "-weird"},
    };
    for (const Case& c : cases) {
        ToolRun run = run_tool(c.args, ToolInput{"permit", {}, {}});
        EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_FALSE(exists_entry(dir / "release/native-integrity.sig"));
    }
}
