// How qd-release answers: exit codes, messages on standard error.
#pragma once

#include <string>

// 0: done (or "verified"); 1: refused, a failed check or a failed operation;
// 2: the command line was wrong: an unknown or malformed option, a wrong
// number of operands, sources that contradict each other, or a key of the
// wrong kind where a key file belongs (a public key given as the secret one,
// or the reverse). The same kind of mistake gives the same status in every
// command.
enum ToolExit { TOOL_OK = 0, TOOL_REFUSED = 1, TOOL_USAGE = 2 };

// Prints "qd-release: <message>" on standard error and returns TOOL_REFUSED.
int refuse(const std::string& message);
// Prints the problem and the command's usage on standard error; returns TOOL_USAGE.
int usage_error(const std::string& problem, const char* usage);
// Prints the command's help on standard output; returns TOOL_OK.
int print_help(const char* help);
// Prints "qd-release VERSION" on standard output; returns TOOL_OK.
int print_version();
// The tool's version: the project's.
const char* tool_version();

// The exit codes and the options of every command, as every --help ends.
extern const char EXIT_CODES_HELP[];
