// How qd-release answers: exit codes, messages on standard error.
#pragma once

#include <string>

// 0: done (or "verified"); 1: refused, a failed check or a failed operation;
// 2: the command line was wrong.
enum ToolExit { TOOL_OK = 0, TOOL_REFUSED = 1, TOOL_USAGE = 2 };

// Prints "qd-release: <message>" on standard error and returns TOOL_REFUSED.
int refuse(const std::string& message);
// Prints the problem and the command's usage on standard error; returns TOOL_USAGE.
int usage_error(const std::string& problem, const char* usage);
// Prints the command's help on standard output; returns TOOL_OK.
int print_help(const char* help);

// The exit codes, as every --help ends.
extern const char EXIT_CODES_HELP[];
