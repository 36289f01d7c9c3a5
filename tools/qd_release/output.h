// How qd-release answers: its messages on standard error
// and the JSON of --json.
#pragma once

#include <string>
#include <vector>

#include "tools/qd_release/failure.h"

// Prints "qd-release: <message>" on standard error: every line the commands
// write there, but for the progress (progress.h).
void note(const std::string& message);
// A note of what does not refuse the run but should be looked at.
void warn(const std::string& message);
// Notes the message and returns TOOL_REFUSED.
int refuse(const std::string& message);
// Prints the problem and, on a line of its own, the command's --help to read
// (named from usage, the command's help); returns TOOL_USAGE.
int usage_error(const std::string& problem, const char* usage);
// Prints the command's help, and the exit codes every help ends with, on
// standard output; returns TOOL_OK.
int print_help(const char* help);
// Prints "qd-release VERSION" on standard output; returns TOOL_OK.
int print_version();

// ---- JSON -------------------------------------------------------------------
//
// JSON for --json: one object per run on standard output, on one line, built
// with these few functions only; the fields of each command are listed in
// docs/json.md and never renamed. Strings are the tool's UTF-8 and pass
// through json_string alone: valid UTF-8 is written as it is, but '"' and
// '\' are escaped with a backslash, and the control characters (U+0000 to
// U+001F, U+007F) and every byte that is not part of valid UTF-8 (as the
// layer's strict decoder judges it) become \u00XX, XX the byte's value, so
// that a name that is not UTF-8 reads as its bytes taken one character each.

std::string json_string(const std::string& utf8);
std::string json_bool(bool value);
std::string json_number(unsigned long long value);
std::string json_null();

// A field: its name and its value, which is JSON text already.
struct JsonField {
    std::string name;
    std::string value;
};
std::string json_object(const std::vector<JsonField>& fields);
std::string json_array(const std::vector<std::string>& values);

// Prints the object and a line feed on standard output.
void print_json(const std::string& object);

// The fields every object begins with ("command", "version").
std::vector<JsonField> json_head(const char* command);

// A run refused before its work was done: with --json (json true), the object
// of the refusal, json_head's fields, the fields given (the operand the run
// was about), "ok" false and "error", the message; then the message on
// standard error as refuse prints it. Returns TOOL_REFUSED.
int refuse_run(bool json, const char* command, const std::string& message,
               const std::vector<JsonField>& fields = {});
// The failure as its status says: a usage error with usage, or refused (as
// refuse_run, when the command is run with --json).
int fail(const Failure& failure, const char* usage, bool json = false, const char* command = "");
