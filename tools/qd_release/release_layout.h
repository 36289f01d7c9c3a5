// A release on disk: its names, in the tool's terms (UTF-8 strings), taken
// from the verification's own (verify/verify.h), and listing an installation
// directory without following links.
#pragma once

#include <string>
#include <vector>

std::string manifest_file_name();  // "native-integrity.txt"
std::string signature_file_name(); // "native-integrity.sig"
std::string runtime_dir_name();    // "_brannock", which must exist
std::string data_dir_name();       // "ravelwood", scanned when present
std::vector<std::string> required_entries();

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
