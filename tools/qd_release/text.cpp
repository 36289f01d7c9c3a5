#include "tools/qd_release/text.h"

#include <sodium.h>
#include <stdio.h>

#include "platform/platform.h"
#include "platform/utf_codec.h"

std::string fold_ascii(const std::string& path)
{
    std::string out = path;
    for (char& c : out)
        c = (char)fold_ascii_letter((unsigned char)c);
    return out;
}

bool equal_ascii_fold(const std::string& a, const std::string& b)
{
    return fold_ascii(a) == fold_ascii(b);
}

static std::string quoted_keeping(const std::string& path, char kept)
{
    std::string out = "\"";
    for (unsigned char c : path) {
        if (c >= 0x20 && c < 0x7F && c != '"' && (c != '\\' || c == kept)) {
            out.push_back((char)c);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    return out + "\"";
}

std::string quoted(const std::string& path)
{
    return quoted_keeping(path, 0);
}

std::string quoted_host_path(const std::string& path)
{
#ifdef _WIN32
    // The separator of the user's own Windows path, shown as it was given.
    return quoted_keeping(path, '\\');
#else
    return quoted(path);
#endif
}

std::string first_segment(const std::string& path)
{
    return path.substr(0, path.find('/'));
}

bool lies_below(const std::string& path, const std::string& directory)
{
    return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
           path[directory.size()] == '/';
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string without_trailing_slashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool to_wide_path(const std::string& utf8, qd_wchar out[PATH_BUFFER_UNITS])
{
    if (utf8.empty())
        return false;
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(),
                                    out, (int)PATH_BUFFER_UNITS - 1);
    if (units <= 0)
        return false;
    out[units] = 0;
    return true;
}

std::string to_wide_root(const std::string& root, qd_wchar out[PATH_BUFFER_UNITS])
{
    if (!to_wide_path(root, out))
        return "the path " + quoted_host_path(root) + " is not valid UTF-8 or too long";
#ifndef _WIN32
    if (!qd_host_path_has_windows_form(out))
        return "the path " + quoted_host_path(root) +
               " holds a backslash in a name, which the verification would read as a separator "
               "and so reach another directory";
#endif
    return "";
}

std::string utf8_of(const qd_wchar* wide)
{
    std::string out;
    char bytes[4];
    for (size_t i = 0; wide[i] != 0;) {
        size_t count = qd_utf16_next_to_utf8(wide, &i, bytes);
        const unsigned unit = (unsigned)wide[i];
        if (count == 0 && (unit == 0xDC5C || (unit >= 0xDC80 && unit <= 0xDCFF))) {
            out.push_back((char)(unit - 0xDC00)); // the host's byte it stands in for
            i++;
        } else if (count == 0) {
            // Its three bytes as UTF-8 would have them: no valid UTF-8.
            out += {(char)0xED, (char)(0x80 | (unit >> 6 & 0x3F)), (char)(0x80 | (unit & 0x3F))};
            i++;
        } else {
            out.append(bytes, count);
        }
    }
    return out;
}

std::string number_text(unsigned long long value)
{
    std::string digits = std::to_string(value);
    if (digits.size() < 5)
        return digits;
    for (size_t at = digits.size() % 3 == 0 ? 3 : digits.size() % 3; at < digits.size(); at += 4)
        digits.insert(at, ",");
    return digits;
}

std::string counted(unsigned long long count, const char* one, const char* many)
{
    return number_text(count) + " " + (count == 1 ? one : many);
}

std::string to_hex(const uint8_t* bytes, size_t length)
{
    std::string text(2 * length + 1, '\0');
    sodium_bin2hex(&text[0], text.size(), bytes, length);
    text.pop_back();
    return text;
}

bool from_hex(const char* text, size_t text_length, uint8_t* out, size_t length)
{
    size_t decoded = 0;
    const char* end = NULL;
    return text_length == 2 * length &&
           sodium_hex2bin(out, length, text, text_length, NULL, &decoded, &end) == 0 &&
           decoded == length && end == text + text_length;
}
