#include "tools/qd_release/refusal_text.h"

#include <stdio.h>

#include "tools/qd_release/key_files.h"
#include "tools/qd_release/text.h"

struct ReasonText {
    const char* name;
    unsigned long long limit;
    const char* message;
};

#define QD_REASON_TEXT(name, limit, path_form, scope, message) {#name, limit, message},
static const ReasonText REASON_TEXTS[REFUSAL_REASON_COUNT] = {QD_REFUSAL_REASONS(QD_REASON_TEXT)};
#undef QD_REASON_TEXT

struct PathRuleText {
    unsigned long long limit;
    const char* message;
};

#define QD_PATH_RULE_TEXT(name, limit, message) {limit, message},
static const PathRuleText PATH_RULE_TEXTS[PATH_RULE_COUNT] = {QD_PATH_RULES(QD_PATH_RULE_TEXT)};
#undef QD_PATH_RULE_TEXT

// Every place holder in text replaced by value.
static std::string fill(std::string text, const std::string& place, const std::string& value)
{
    for (size_t at = text.find(place); at != std::string::npos;
         at = text.find(place, at + value.size()))
        text.replace(at, place.size(), value);
    return text;
}

// The byte rule that path breaks, in words; the place of the rule comes
// from path_rule_broken on the bytes at hand, which may be cut short of the
// whole path (a NUL byte or the length of the note).
static std::string describe_path_rule(PathRule rule, const std::string& path)
{
    if (rule <= PATH_RULES_KEPT || rule >= PATH_RULE_COUNT)
        return "it breaks a path rule";
    size_t at = 0;
    bool placed = path_rule_broken((const uint8_t*)path.data(), path.size(), &at) == rule;
    std::string segment = placed ? path.substr(at, path.find('/', at) - at) : "";
    std::string character = "0x00"; // the byte a note cannot hold
    if (placed && at < path.size()) {
        unsigned char c = (unsigned char)path[at];
        char text[64];
        if (rule == PATH_CONTROL_CHARACTER)
            snprintf(text, sizeof text, "0x%02X%s", c,
                     c == 0x0D ? " (a carriage return: CR LF line ends?)" : "");
        else
            snprintf(text, sizeof text, "'%c'", c);
        character = text;
    }
    std::string words = PATH_RULE_TEXTS[rule].message;
    words = fill(words, "{segment}", placed ? quoted(segment) : "at the end of the path");
    words = fill(words, "{character}", character);
    return fill(words, "{limit}", number_text(PATH_RULE_TEXTS[rule].limit));
}

// A PATH_BYTES path holds one byte per unit.
std::string refusal_path(const Refusal& refusal)
{
    if (refusal_path_form(refusal.reason) == PATH_TEXT)
        return utf8_of(refusal.path);
    std::string bytes;
    for (const qd_wchar* unit = refusal.path; *unit != 0; unit++)
        bytes.push_back((char)(*unit & 0xFF));
    return bytes;
}

std::string describe_refusal(const Refusal& refusal, const std::string& root,
                             const uint8_t* public_key)
{
    if (refusal.reason <= NOT_REFUSED || refusal.reason >= REFUSAL_REASON_COUNT)
        return "the verification noted no check";
    const ReasonText& reason = REASON_TEXTS[refusal.reason];
    std::string path = refusal_path(refusal);
    const std::string shown = path.empty() ? root : path;
    std::string words = reason.message;
    words = fill(words, "{rule}", describe_path_rule(refusal.path_rule, path));
    words = fill(words, "{path}", path.empty() ? quoted_host_path(root) : quoted(path));
    words = fill(words, "{top}", quoted(first_segment(shown)));
    words = fill(words, "{limit}", number_text(reason.limit));
    words = fill(words, "{key}", public_key == NULL ? "" : to_hex(public_key, ED25519_PUBLIC_KEY_BYTES));
    words = fill(words, "{header}",
                 quoted(std::string(MANIFEST_HEADER, MANIFEST_HEADER_BYTES - 1)));
    if (refusal.system_error != 0)
        words += ": " + describe_system_error(refusal.system_error);
    return manifest_line_words(refusal.manifest_line) + words;
}

std::string manifest_line_words(uint32_t line)
{
    return line == 0 ? "" : "line " + std::to_string(line) + " of the manifest: ";
}

const char* refusal_reason_name(RefusalReason reason)
{
    if (reason < NOT_REFUSED || reason >= REFUSAL_REASON_COUNT)
        return "unknown";
    return REASON_TEXTS[reason].name;
}

// The errors that the tool's calls meet, in words.
static const struct {
    DWORD error;
    const char* words;
} SYSTEM_ERROR_WORDS[] = {
    {ERROR_FILE_NOT_FOUND, "it is missing"},
    {ERROR_PATH_NOT_FOUND, "it, or a directory on its way, is missing"},
    {ERROR_ACCESS_DENIED, "access is denied"},
    {ERROR_SHARING_VIOLATION, "it changed or is held by another program"},
    {ERROR_DIRECTORY, "it is not a directory"},
    {ERROR_CANT_RESOLVE_FILENAME, "a link is in its way"},
    {ERROR_TOO_MANY_OPEN_FILES, "too many files are open"},
    {ERROR_NOT_ENOUGH_MEMORY, "memory ran out"},
    {ERROR_NO_UNICODE_TRANSLATION, "the system finds no Unicode translation"},
    {ERROR_READ_FAULT, "an input/output error"},
};

std::string describe_system_error(DWORD error)
{
    const char* words = "the system refused";
    for (const auto& known : SYSTEM_ERROR_WORDS) {
        if (known.error == error)
            words = known.words;
    }
    return std::string(words) + " (system error " + std::to_string(error) + ")";
}

std::string entry_path_problem(const std::string& path, uint32_t line, RefusalReason* reason)
{
    Refusal refusal = {};
    qd_wchar* wide = accept_entry_path((const uint8_t*)path.data(), path.size(), &refusal);
    if (wide != NULL) {
        record_path_free(wide);
        return "";
    }
    if (reason != nullptr)
        *reason = refusal.reason;
    refusal.manifest_line = line;
    return describe_refusal(refusal, "", NULL);
}
