/*
 * Builds JSON as plain text, from the inside out: the scalar functions encode single values,
 * json_object and json_array join values that are already encoded, and print_json writes the
 * result as one line on stdout. A JsonField's name is escaped when the object is joined but its
 * value is inserted as it stands, so a raw string must go through json_string first.
 */
#include "tools/qd_release/json_output.h"

#include <stdio.h>

#include "platform/posix/internal.h"
#include "tools/qd_release/tool_output.h"

// The length of the valid UTF-8 sequence at text[at], or 0: the shortest
// prefix that the strict decoder accepts (every proper prefix of a sequence
// is one cut short, which it refuses).
static size_t valid_sequence_at(const std::string& text, size_t at)
{
    // Two units are enough for one character: a four-byte sequence becomes a surrogate pair.
    WCHAR units[2];
    // For the bytes C3 A9, length 1 is refused and length 2 accepted, giving 2; a lone FF is
    // refused at every length and gives 0.
    for (size_t length = 1; length <= 4 && at + length <= text.size(); length++) {
        size_t count = 0;
        if (qd_utf8_to_utf16(text.data() + at, length, units, 2, &count) == QD_UTF8_OK)
            return length;
    }
    return 0;
}

std::string json_string(const std::string& utf8)
{
    std::string out = "\"";
    for (size_t at = 0; at < utf8.size();) {
        unsigned char c = (unsigned char)utf8[at];
        size_t length = valid_sequence_at(utf8, at);
        if (length == 1 && c >= 0x20 && c != 0x7F && c != '"' && c != '\\') {
            out.push_back((char)c);
        } else if (length == 1 && (c == '"' || c == '\\')) {
            out.push_back('\\');
            out.push_back((char)c);
        } else if (length > 1) {
            out.append(utf8, at, length);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            // An invalid byte came with length 0, which would keep the loop at the same place
            // forever.
            length = 1;
        }
        at += length;
    }
    return out + "\"";
}

std::string json_bool(bool value)
{
    return value ? "true" : "false";
}

std::string json_number(unsigned long long value)
{
    return std::to_string(value);
}

std::string json_null()
{
    return "null";
}

std::string json_object(const std::vector<JsonField>& fields)
{
    std::string out = "{";
    for (size_t i = 0; i < fields.size(); i++)
        out += (i == 0 ? "" : ",") + json_string(fields[i].name) + ":" + fields[i].value;
    return out + "}";
}

std::string json_array(const std::vector<std::string>& values)
{
    std::string out = "[";
    for (size_t i = 0; i < values.size(); i++)
        out += (i == 0 ? "" : ",") + values[i];
    return out + "]";
}

void print_json(const std::string& object)
{
    fputs(object.c_str(), stdout);
    fputc('\n', stdout);
}

std::vector<JsonField> json_head(const char* command)
{
    return {{"command", json_string(command)}, {"version", json_string(tool_version())}};
}

void print_json_refusal(const char* command, const std::string& message)
{
    std::vector<JsonField> fields = json_head(command);
    fields.push_back({"ok", json_bool(false)});
    fields.push_back({"error", json_string(message)});
    print_json(json_object(fields));
}
