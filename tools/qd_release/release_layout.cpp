#include "tools/qd_release/release_layout.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "tools/qd_release/deliverable_key.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/host.h"
#include "tools/qd_release/refusal_text.h"
#include "tools/qd_release/text.h"
#include "verify/verify.h"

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

static EntryKind kind_of_attributes(DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return EntryKind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EntryKind::directory;
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::other : EntryKind::file;
}

std::basic_string<qd_wchar> system_path_of(const qd_wchar* root, const qd_wchar* path)
{
    std::unique_ptr<qd_wchar[]> system(new qd_wchar[SYSTEM_PATH_UNITS]);
    const qd_wchar* given = wide_system_path(system.get(), root, path);
    return given != NULL ? std::basic_string<qd_wchar>(given) : std::basic_string<qd_wchar>();
}

EntryKind kind_of(const std::string& path)
{
    qd_wchar wide[PATH_BUFFER_UNITS];
    const std::basic_string<qd_wchar> given =
        to_wide_path(path, wide) ? system_path_of(wide, wide) : std::basic_string<qd_wchar>();
    DWORD attributes = given.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(given.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? EntryKind::missing
                                                 : kind_of_attributes(attributes);
}

bool file_and_directory(const std::string& file, const std::string& directory)
{
    return host_entry_status(file).kind == FileKind::regular &&
           host_entry_status(directory).kind == FileKind::directory;
}

std::string installation_root_problem(const std::string& given, const std::string& absolute)
{
    const EntryKind kind = absolute.empty() ? EntryKind::missing : kind_of(absolute);
    const bool exists = kind != EntryKind::missing;
#ifndef _WIN32
    const bool drive = given.size() >= 3 && isalpha((unsigned char)given[0]) && given[1] == ':' &&
                       (given[2] == '\\' || given[2] == '/');
    if (!exists && (drive || given.compare(0, 2, "\\\\") == 0))
        return given + " looks like a Windows path, which names nothing here: give the "
                       "installation's path on this system, or run qd-release.exe on Windows";
#endif
    if (!exists)
        return given + " does not exist";
    if (kind == EntryKind::link)
        return given + " is a link: the verification follows none, the root included; give the "
                       "directory it leads to";
    if (kind != EntryKind::directory)
        return given + " is not a directory";
    return "";
}

typedef std::basic_string<qd_wchar> WideText;

static bool is_dot_entry(const qd_wchar* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// One directory, directory its full path and relative its path below the
// root, and then each of its subdirectories.
static bool list_level(const qd_wchar* root, const WideText& directory,
                       const std::string& relative, std::vector<TreeEntry>* entries,
                       Failure* failure)
{
    WIN32_FIND_DATAW found;
    const WideText pattern = system_path_of(root, (directory + QD_W("\\*")).c_str());
    HANDLE listing =
        pattern.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(pattern.c_str(), &found);
    std::vector<std::pair<std::string, WIN32_FIND_DATAW>> listed;
    DWORD error = pattern.empty()                    ? ERROR_FILENAME_EXCED_RANGE
                  : listing == INVALID_HANDLE_VALUE ? GetLastError()
                                                    : ERROR_NO_MORE_FILES;
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            if (!is_dot_entry(found.cFileName))
                listed.push_back({utf8_of(found.cFileName), found});
        } while (FindNextFileW(listing, &found));
        error = GetLastError();
        FindClose(listing);
    }
    if (error != ERROR_NO_MORE_FILES) {
        failure->message = "cannot list the directory " + utf8_of(directory.c_str()) + ": " +
                           describe_system_error(error);
        return false;
    }
    std::sort(listed.begin(), listed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& name : listed) {
        const WIN32_FIND_DATAW& data = name.second;
        TreeEntry entry = {relative.empty() ? name.first : relative + "/" + name.first,
                           kind_of_attributes(data.dwFileAttributes), data.dwFileAttributes,
                           (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow};
        entries->push_back(entry);
        if (entry.kind == EntryKind::directory &&
            !list_level(root, directory + QD_W("\\") + data.cFileName, entry.path, entries,
                        failure))
            return false;
    }
    return true;
}

bool list_tree(const std::string& root, std::vector<TreeEntry>* entries, Failure* failure)
{
    qd_wchar wide_root[PATH_BUFFER_UNITS];
    failure->message = to_wide_root(root, wide_root);
    if (!failure->message.empty())
        return false;
    return list_level(wide_root, wide_root, "", entries, failure);
}

bool read_release_key(const std::string& directory, const uint8_t* given_key, ReleaseKey* key,
                      Failure* failure)
{
    key->given = given_key != NULL;
    key->test_key = false;
    if (key->given) {
        memcpy(key->public_key, given_key, ED25519_PUBLIC_KEY_BYTES);
        return true;
    }
    DeliverableKey launcher;
    if (!read_deliverable_key(join_path(directory, utf8_of(LAUNCHER_FILE_NAME)), &launcher,
                              failure))
        return false;
    memcpy(key->public_key, launcher.public_key, ED25519_PUBLIC_KEY_BYTES);
    key->test_key = launcher.test_key;
    return true;
}

bool release_signature_holds(const std::string& directory, const std::string& manifest,
                             const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                             Failure* failure)
{
    std::string signature;
    return read_small_file(join_path(directory, signature_file_name()), ED25519_SIGNATURE_BYTES,
                           &signature, failure) &&
           signature.size() == ED25519_SIGNATURE_BYTES &&
           ed25519_signature_valid((const uint8_t*)signature.data(), public_key,
                                   (const uint8_t*)manifest.data(), manifest.size()) == 1;
}
