#include "tools/qd_release/release_layout.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "tools/qd_release/file_io.h"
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

EntryKind kind_of(const std::string& path, bool* exists)
{
    struct stat info;
    *exists = lstat(path.c_str(), &info) == 0;
    if (!*exists)
        return EntryKind::other;
    if (S_ISLNK(info.st_mode))
        return EntryKind::link;
    if (S_ISDIR(info.st_mode))
        return EntryKind::directory;
    if (S_ISREG(info.st_mode))
        return EntryKind::file;
    return EntryKind::other;
}

std::string describe_kind(const std::string& path)
{
    return describe_file_kind(host_entry_status(path).kind);
}

size_t separators_in(const std::string& path)
{
    return (size_t)std::count(path.begin(), path.end(), '/');
}

bool list_tree(const std::string& root, const std::string& start, std::vector<TreeEntry>* entries,
               std::string* why)
{
    std::string directory = start.empty() ? root : join_path(root, start);
    DIR* listing = opendir(directory.c_str());
    if (listing == NULL) {
        *why = "cannot read the directory " + directory + ": " + strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
        errno = 0;
    }
    int error = errno;
    closedir(listing);
    if (error != 0) {
        *why = "cannot read the directory " + directory + ": " + strerror(error);
        return false;
    }
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        std::string relative = start.empty() ? name : start + "/" + name;
        bool exists;
        EntryKind kind = kind_of(join_path(root, relative), &exists);
        if (!exists)
            continue; // gone since the listing: nothing to list
        entries->push_back(TreeEntry{relative, kind});
        if (kind == EntryKind::directory && !list_tree(root, relative, entries, why))
            return false;
    }
    return true;
}
