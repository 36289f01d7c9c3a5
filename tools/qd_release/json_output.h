// JSON for --json: one object per run on standard output, on one line, built
// with these few functions only; the fields of each command are listed in
// the README and never renamed. Strings are the tool's UTF-8 and pass
// through json_string alone: valid UTF-8 is written as it is, but '"' and
// '\' are escaped with a backslash, and the control characters (U+0000 to
// U+001F, U+007F) and every byte that is not part of valid UTF-8 (as the
// layer's strict decoder judges it) become \u00XX, XX the byte's value, so
// that a name that is not UTF-8 reads as its bytes taken one character each.
#pragma once

#include <string>
#include <vector>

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

// For --json: the fields every object begins with ("command", "version"),
// and the object of a run refused before its work began: "ok" false and
// "error", the message that standard error shows.
std::vector<JsonField> json_head(const char* command);
void print_json_refusal(const char* command, const std::string& message);
