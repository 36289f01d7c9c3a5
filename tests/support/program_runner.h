// Starting the launcher (or the core stand-in) the way a user's shell would,
// and reading the stand-in's report.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

struct ProgramRun {
    std::filesystem::path program;
    // The arguments after the program name (argv on POSIX; on Windows quoted
    // into the command line by the C runtime's rules).
    std::vector<std::string> args;
    // Windows only: the whole command line, exactly, instead of args.
    std::optional<std::string> raw_command_line;
    // Variables set (a value) or removed (none) for the program only.
    std::map<std::string, std::optional<std::string>> environment;
    // The program's current directory; empty: the test's own.
    std::filesystem::path directory;
    // Started under this tool (POSIX), e.g. valgrind and its options.
    std::vector<std::string> wrapper;
};

struct RunResult {
    bool started = false;
    int exit_code = -1;
    // What the program wrote to standard error (POSIX).
    std::string error_output;
};

// Waits for the program to end. Only the standard descriptors reach it.
RunResult run_program(const ProgramRun& run);
// The exit code of program run so with args alone (-1: it did not start).
int exit_code_of(const std::filesystem::path& program, const std::vector<std::string>& args);

#ifndef _WIN32
// The one way the POSIX tests start a program (posix_spawnp): every runner
// says what it needs here.
struct SpawnOpen {
    int fd;           // the child's descriptor
    std::string path; // opened on it with flags (and mode 0600 if it creates)
    int flags;
};
struct SpawnPlan {
    std::vector<std::string> argv; // argv[0]: a path, or a name looked up on PATH
    std::vector<std::string> environment = environment_of_this_process(); // "NAME=value"
    std::vector<SpawnOpen> opens;
    bool new_session = false;  // setsid: no controlling terminal until it opens one
    bool close_others = false; // every descriptor from 3 on is closed
    std::filesystem::path directory; // empty: the test's own
    static std::vector<std::string> environment_of_this_process();
};
// The child's process id, or -1 when it cannot be started.
pid_t spawn_program(const SpawnPlan& plan);
// Waits for the child to end: its wait status.
int wait_for_program(pid_t child);
#endif

// The command line the C runtime splits back into exactly program, args.
std::string quote_command_line(const std::string& program, const std::vector<std::string>& args);

// What the core stand-in (core_stub.cpp) reported.
struct StubReport {
    bool present = false;
    std::string command_line; // Windows
    std::vector<std::string> args;
    std::string cwd;
    std::map<std::string, std::string> environment;
    std::vector<std::string> descriptors; // POSIX
    std::map<std::string, std::string> probes;
};

StubReport read_stub_report(const std::filesystem::path& file);

// A program the build made (named by its path in the build tree), as a test
// program of this build reaches it: a Unix path under Wine is reached through
// drive Z:. In a test kit (scripts/windows-kit) the build tree is elsewhere or
// gone, and the programs lie side by side: a file of that name beside the
// running test program is taken first.
std::filesystem::path build_path(const std::string& host_path);
