// The command line of qd-release: help for each command, exit status 2 for
// a wrong one.
#include <gtest/gtest.h>

#include "tests/tools/release_tool_runner.h"

TEST(QdReleaseUsage, EachCommandHasHelpThatTellsTheExitCodes)
{
    for (const char* command : {"keygen", "manifest", "sign", "check", "inspect", "passphrase"}) {
        ToolRun run = run_tool({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_NE(run.out.find(std::string("Usage: qd-release ") + command), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("Exit status"), std::string::npos) << run.out;
    }
    EXPECT_EQ(run_tool({"--help"}).status, 0);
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
        {"check", "dir", "not-a-key-or-file"},
        {"inspect"},
        {"inspect", "a", "b"},
        {"passphrase"},
        {"passphrase", "-"},
        {"keygen", "--passphrase-env"},
        {"keygen", "--no-passphrase=yes", "name"},
        {"keygen", "--no-passphrase", "--passphrase-env", "PW", "name"},
        {"sign", "--key-fd", "3", "dir", "key"},
    };
    for (const std::vector<std::string>& args : wrong) {
        ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 2) << (args.empty() ? "(nothing)" : args[0]);
        EXPECT_FALSE(run.err.empty());
    }
}
