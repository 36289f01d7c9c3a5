#include "tools/qd_release/release_layout.h"

#include <stdio.h>

#include "tools/qd_release/utf8_to_utf16.h"
#include "verify/verify.h"

// The verification's names are ASCII.
static std::string narrow(const qd_wchar* name)
{
    std::string out;
    for (; *name != 0; name++)
        out.push_back((char)*name);
    return out;
}

std::string manifest_file_name() { return narrow(MANIFEST_FILE_NAME); }
std::string signature_file_name() { return narrow(SIGNATURE_FILE_NAME); }
std::string runtime_dir_name() { return narrow(RUNTIME_DIR_NAME); }
std::string data_dir_name() { return narrow(DATA_DIR_NAME); }

std::vector<std::string> required_entries()
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < REQUIRED_ENTRY_COUNT; i++)
        names.push_back(narrow(REQUIRED_ENTRIES[i]));
    return names;
}

std::string fold_ascii(const std::string& path)
{
    std::string out = path;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    }
    return out;
}

bool equal_ascii_fold(const std::string& a, const std::string& b)
{
    return fold_ascii(a) == fold_ascii(b);
}

std::string quoted(const std::string& path)
{
    std::string out = "\"";
    for (unsigned char c : path) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out.push_back((char)c);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    return out + "\"";
}

// Which byte rule a path breaks, once is_safe_manifest_path has refused it.
static std::string byte_rule_broken(const std::string& path)
{
    static const char forbidden[] = "\\:*?\"<>|";
    if (path.size() > MAX_ENTRY_PATH_BYTES)
        return "it is longer than 4096 bytes";
    if (path.empty())
        return "it is empty";
    if (path.front() == '/')
        return "it begins with '/': entry paths are relative to the installation";
    if (path.back() == '/')
        return "it ends with '/'";
    for (unsigned char c : path) {
        if (c <= 0x1F || c == 0x7F) {
            char text[96];
            snprintf(text, sizeof text, "it holds the control character 0x%02X%s", c,
                     c == 0x0D ? " (a carriage return: CR LF line ends?)" : "");
            return text;
        }
        for (const char* f = forbidden; *f != 0; f++) {
            if (c == (unsigned char)*f)
                return std::string("it holds '") + (char)c +
                       "', which Windows does not allow in a file name";
        }
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string segment = path.substr(start, end - start);
        if (segment.empty())
            return "it has an empty segment (two '/' in a row)";
        if (segment.back() == ' ' || segment.back() == '.')
            return "its segment " + quoted(segment) + " ends with " +
                   (segment.back() == ' ' ? "a space" : "a full stop") +
                   ", which Windows strips from file names";
        std::string base = fold_ascii(segment.substr(0, segment.find('.')));
        bool device = base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
                      (base.size() == 4 && (base.compare(0, 3, "COM") == 0 ||
                                            base.compare(0, 3, "LPT") == 0) &&
                       base[3] >= '0' && base[3] <= '9');
        if (device)
            return "its segment " + quoted(segment) + " is the Windows device name " + base;
        start = end + 1;
    }
    return "it breaks a path rule of the verification";
}

std::string entry_path_problem(const std::string& path)
{
    if (!is_safe_manifest_path((const uint8_t*)path.data(), path.size()))
        return byte_rule_broken(path);
    Utf16 wide;
    if (!utf8_to_utf16(path, &wide))
        return "it is not valid UTF-8";
    if (wide.empty() || wide.size() > MAX_ENTRY_PATH_UNITS)
        return "it is longer than 4095 UTF-16 code units";
    if (!is_safe_wide_path(wide.c_str()))
        return "a segment is a Windows device name (COM or LPT with a superscript digit)";
    return "";
}
