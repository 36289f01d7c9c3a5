/*
 * Prints the tool's answers and returns the exit status that belongs to them, so that a command
 * can end with one of these calls. Messages go to standard error; help, version and JSON go to
 * standard output. JSON is put together as plain text: the small functions return finished JSON
 * values, and the object and array functions join these without escaping them again. A failure
 * goes through fail, which sends it by its status to the usage error or to the refusal.
 */
#include "tools/qd_release/output.h"

#include <stdio.h>
#include <string.h>

#include "platform/utf_codec.h"

// The numbers are written out by hand and have to change together with TOOL_OK, TOOL_REFUSED and
// TOOL_USAGE.
static const char EXIT_CODES_HELP[] =
    "Every command takes -h/--help and --version.\n"
    "Exit status: 0 success, 1 refused or failed (the reason is on standard error),\n"
    "2 wrong command line (also a public key given where the secret one belongs, or\n"
    "the reverse).\n";

void note(const std::string& message)
{
    // The message is an argument, never the format, so a '%' in a path prints as it is.
    fprintf(stderr, "qd-release: %s\n", message.c_str());
}

void warn(const std::string& message)
{
    note("warning: " + message);
}

int refuse(const std::string& message)
{
    note(message);
    return TOOL_REFUSED;
}

// "qd-release sign" of a help that begins "Usage: qd-release sign [...]": the
// words of the command up to its first placeholder or option.
static std::string command_of_help(const char* help)
{
    static const char LEAD[] = "Usage: ";
    if (strncmp(help, LEAD, sizeof LEAD - 1) != 0)
        return "qd-release";
    const char* words = help + sizeof LEAD - 1;
    // The span ends at the first capital or bracket: "qd-release passphrase [OPTION...]" gives
    // "qd-release passphrase " and the loop drops the space. A placeholder in bare lower case
    // would be taken for part of the command.
    std::string command(words, strspn(words, "abcdefghijklmnopqrstuvwxyz- "));
    while (!command.empty() && command.back() == ' ')
        command.pop_back();
    return command.empty() ? "qd-release" : command;
}

// One line for the mistake and one for the way to the help: in a CI log the
// whole help would push the mistake out of sight.
int usage_error(const std::string& problem, const char* usage)
{
    fprintf(stderr, "qd-release: %s\nTry '%s --help' for its usage.\n", problem.c_str(),
            command_of_help(usage).c_str());
    return TOOL_USAGE;
}

int print_help(const char* help)
{
    fputs(help, stdout);
    fputs(EXIT_CODES_HELP, stdout);
    return TOOL_OK;
}

int print_version()
{
    printf("qd-release %s\n", QD_TOOL_VERSION);
    return TOOL_OK;
}

// ---- JSON -------------------------------------------------------------------

// The length of the valid UTF-8 sequence at text[at], or 0: the shortest
// prefix that the strict decoder accepts (every proper prefix of a sequence
// is one cut short, which it refuses).
static size_t valid_sequence_at(const std::string& text, size_t at)
{
    // Two units are enough: a four-byte sequence becomes one surrogate pair.
    qd_wchar units[2];
    // For the bytes C3 A9, length 1 is refused and length 2 accepted. The bound on at + length
    // keeps a sequence cut off by the end of the text from being read past it.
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
            // An invalid byte came with length 0; without this the loop would never move past it.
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
    // Names are quoted here and values go in untouched: the name ok with the value false gives
    // {"ok":false}. No fields give {}.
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
    return {{"command", json_string(command)}, {"version", json_string(QD_TOOL_VERSION)}};
}

int refuse_run(bool json, const char* command, const std::string& message,
               const std::vector<JsonField>& fields)
{
    // The message is escaped for the object only; refuse below prints it as it came, with or
    // without --json.
    if (json) {
        std::vector<JsonField> object = json_head(command);
        object.insert(object.end(), fields.begin(), fields.end());
        object.push_back({"ok", json_bool(false)});
        object.push_back({"error", json_string(message)});
        print_json(json_object(object));
    }
    return refuse(message);
}

int fail(const Failure& failure, const char* usage, bool json, const char* command)
{
    // A usage error prints no JSON object even when json is true; any status other than TOOL_USAGE
    // counts as a refusal.
    return failure.status == TOOL_USAGE ? usage_error(failure.message, usage)
                                        : refuse_run(json, command, failure.message);
}
