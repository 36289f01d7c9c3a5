#include "tools/qd_release/release_layout.h"

#include <stdio.h>
#include <unistd.h>

#include <filesystem>

#include "platform/posix/internal.h"
#include "tools/qd_release/refusal_text.h"

std::string manifest_file_name() { return utf8_of(MANIFEST_FILE_NAME); }
std::string signature_file_name() { return utf8_of(SIGNATURE_FILE_NAME); }
std::string runtime_dir_name() { return utf8_of(RUNTIME_DIR_NAME); }
std::string data_dir_name() { return utf8_of(DATA_DIR_NAME); }

std::vector<std::string> required_entries()
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < REQUIRED_ENTRY_COUNT; i++)
        names.push_back(utf8_of(REQUIRED_ENTRIES[i]));
    return names;
}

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

std::string absolute_root(const std::string& directory)
{
    std::filesystem::path path(directory);
    if (path.is_relative()) {
        char here[4096];
        if (getcwd(here, sizeof here) == NULL)
            return "";
        path = std::filesystem::path(here) / path;
    }
    std::string root = path.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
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

std::string utf8_of(const qd_wchar* wide)
{
    std::string out;
    char bytes[4];
    for (size_t i = 0; wide[i] != 0;) {
        size_t count = qd_utf16_next_to_utf8(wide, &i, bytes);
        if (count == 0) {
            out += "\xEF\xBF\xBD";
            i++;
        } else {
            out.append(bytes, count);
        }
    }
    return out;
}

std::string entry_path_problem(const std::string& path, RefusalReason* reason)
{
    Refusal refusal = {};
    qd_wchar* wide = accept_entry_path((const uint8_t*)path.data(), path.size(), &refusal);
    if (wide != NULL) {
        record_path_free(wide);
        return "";
    }
    if (reason != nullptr)
        *reason = refusal.reason;
    return refusal_words(refusal, "", NULL);
}
