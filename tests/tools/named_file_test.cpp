// Every file qd-release reads by name must be a regular file: a FIFO or a
// socket in its place is refused with what it is, at once, never waited on
// (opening a FIFO to read blocks until something writes to it). Each run is
// bounded by timeout(1), so that a run that blocks fails the test instead of
// holding the suite up.
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/installation_builder.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/release_tool_runner.h"

namespace {

// timeout(1)'s status for a command it had to end.
constexpr int TIMED_OUT = 124;

enum class Kind { fifo, socket };

struct NamedFileCase {
    const char* name;
    const char* replaced;          // what is made a FIFO or a socket, as in args
    std::vector<std::string> args; // "R" is the release, "W/" a path beside it
    const char* said;              // in the refusal
    Kind kind = Kind::fifo;
};

const NamedFileCase kNamedFileCases[] = {
    {"manifest for check", "R/native-integrity.txt", {"check", "R", "W/test.pub"},
     "not verified"},
    {"manifest for sign", "R/native-integrity.txt", {"sign", "R", "W/test.key"},
     "is a FIFO"},
    {"manifest for diff", "R/native-integrity.txt",
     {"diff", "--pubkey", "W/test.pub", "R", "R"}, "is a FIFO"},
    {"signature for diff", "R/native-integrity.sig",
     {"diff", "--pubkey", "W/test.pub", "R", "R"}, "is a FIFO"},
    {"launcher for check", "R/Quillarden.exe", {"check", "R", "W/test.pub"},
     "Quillarden.exe: it is a FIFO"},
    {"launcher for diff", "R/Quillarden.exe", {"diff", "R", "R"},
     "it is a FIFO"},
    {"deliverable for inspect", "R/qd_verify.dll", {"inspect", "R/qd_verify.dll"},
     "it is a FIFO, not a regular file"},
    {"public key for check", "W/fifo.pub", {"check", "R", "W/fifo.pub"}, "is a FIFO"},
    {"key file for sign", "W/fifo.key", {"sign", "R", "W/fifo.key"}, "is a FIFO"},
    {"key file for passphrase", "W/fifo.key", {"passphrase", "--no-passphrase", "W/fifo.key"},
     "is a FIFO"},
    {"message for sign-message", "W/message", {"sign-message", "W/test.key", "W/message"},
     "is a FIFO"},
    {"public key that is a socket", "W/socket.pub", {"check", "R", "W/socket.pub"},
     "is a socket, not a regular file", Kind::socket},
    {"key file that is a socket", "W/socket.key", {"sign", "R", "W/socket.key"},
     "is a socket, not a regular file", Kind::socket},
    {"deliverable that is a socket", "R/qd_verify.dll", {"inspect", "R/qd_verify.dll"},
     "it is a socket, not a regular file", Kind::socket},
};

// A socket file at path, bound and left there.
bool make_socket_file(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    bool bound = fd >= 0 && bind(fd, (const sockaddr*)&address, sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return bound;
}

void PrintTo(const NamedFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class QdReleaseNamedFile : public ::testing::TestWithParam<NamedFileCase> {};

TEST_P(QdReleaseNamedFile, RefusesWhatIsNoRegularFileWithoutWaiting)
{
    const NamedFileCase& c = GetParam();
    TempDir work;
    TestInstallation release;
    release.write();
    write_test_key_file(work / "test.key");
    write_file(work / "test.pub", std::string(TEST_RELEASE_PUBLIC_KEY_HEX) + "\n");
    auto place = [&](const std::string& arg) {
        if (arg == "R")
            return release.directory().path().string();
        if (arg.compare(0, 2, "R/") == 0)
            return (release / arg.substr(2)).string();
        return arg.compare(0, 2, "W/") == 0 ? (work / arg.substr(2)).string() : arg;
    };
    const std::string replaced = place(c.replaced);
    std::filesystem::remove(replaced);
    if (c.kind == Kind::fifo)
        ASSERT_EQ(mkfifo(replaced.c_str(), 0600), 0);
    else
        ASSERT_TRUE(make_socket_file(replaced)) << replaced;

    ProgramRun run;
    run.program = QD_RELEASE_TOOL;
    for (const std::string& arg : c.args)
        run.args.push_back(place(arg));
    run.wrapper = {"timeout", "30"};
    RunResult result = run_program(run);

    EXPECT_NE(result.exit_code, TIMED_OUT) << "it waited on the file";
    EXPECT_EQ(result.exit_code, 1) << result.error_output;
    EXPECT_NE(result.error_output.find(c.said), std::string::npos) << result.error_output;
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseNamedFile, ::testing::ValuesIn(kNamedFileCases),
                         CaseName());

} // namespace
