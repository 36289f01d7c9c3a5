// Starting the launcher (or the core stand-in) the way a user's shell would,
// and reading the stand-in's report.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// The path as a program of this build takes it (a Unix path under Wine is
// reached through drive Z:).
std::filesystem::path build_path(const std::string& host_path);
