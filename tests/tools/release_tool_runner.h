// Running the built qd-release in tests, and laying out releases for it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/installation_builder.h"

struct ToolRun {
    int status; // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs qd-release with args and collects its exit status and output.
ToolRun run_tool(const std::vector<std::string>& args);
// The same for any program.
ToolRun run_program(const std::string& program, const std::vector<std::string>& args);
// qd-release with input on its standard input.
ToolRun run_tool_with_input(const std::vector<std::string>& args, const std::string& input);
// qd-release with a terminal (a pseudo-terminal) as its standard output; out
// stays empty.
ToolRun run_tool_on_terminal(const std::vector<std::string>& args);

// The files of a standard release written below root, without manifest or signature.
void write_release_files(const std::filesystem::path& root, const std::vector<ReleaseFile>& files);

// Makes a key pair NAME.key / NAME.pub with qd-release keygen; aborts the
// test on failure.
void make_key_pair(const std::filesystem::path& name);
// Writes the repository's test key, which the test build trusts, as a
// qd-release secret key file (owner-only).
void write_test_key_file(const std::filesystem::path& path);

// Whether anything is at path (lstat: a dangling link counts too).
bool exists_entry(const std::filesystem::path& path);
// Whether any ".*.tmp" file of an interrupted write is left in directory.
bool has_temporary_file(const std::filesystem::path& directory);

// A table case's name as a test name: letters and digits, '_' for the rest.
std::string test_name_of(const char* name);
