// Listing an installation directory without following links.
#pragma once

#include <string>
#include <vector>

enum class EntryKind { file, directory, link, other };

struct TreeEntry {
    std::string path; // relative to the root, '/' between segments
    EntryKind kind;
};

// Every entry below root/start (start "" for the root itself), depth first,
// each directory before its contents, names in byte order; links are listed,
// never followed. false, with why, when a directory cannot be read.
bool list_tree(const std::string& root, const std::string& start, std::vector<TreeEntry>* entries,
               std::string* why);

// What lstat says of root/relative, and whether anything is there at all.
EntryKind kind_of(const std::string& path, bool* exists);

// "a symbolic link", "a FIFO", ... for messages about entries that are not
// plain files or directories.
std::string describe_kind(const std::string& path);

// The number of '/' in a relative path: its level below the root.
size_t separators_in(const std::string& path);
