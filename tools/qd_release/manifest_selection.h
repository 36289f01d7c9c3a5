// What manifest leaves out of a tree (--exclude), and what it lists but
// warns about: files that are usually left behind by accident (a Finder's
// .DS_Store, an editor's backup, Python's bytecode cache).
#pragma once

#include <string>
#include <vector>

#include "tools/qd_release/release_layout.h"

// Adds one --exclude pattern. false, with the failure, for an empty one or
// one that begins with '/' (it would match nothing: the paths are relative to DIR).
bool take_exclude_pattern(const std::string& pattern, std::vector<std::string>* patterns,
                          Failure* failure);

// Takes out of entries every entry whose relative path a pattern matches,
// as fnmatch(3) without flags matches ('*' and '?' match '/' too, so "*.pdb"
// leaves out every .pdb at any depth), and everything below a directory
// that is left out. Returns the entries a pattern matched, in the tree's
// order; *unused gets the patterns that matched nothing (a mistyped one).
std::vector<TreeEntry> leave_out_excluded(const std::vector<std::string>& patterns,
                                          std::vector<TreeEntry>* entries,
                                          std::vector<std::string>* unused);

// Whether path lies in a directory whose unlisted files the verification
// refuses ("_brannock", "ravelwood"), or is that directory.
bool in_scanned_directory(const std::string& path);

struct LeftBehind {
    std::string path; // a file, or a __pycache__ directory
    const char* what; // "a macOS Finder file", ...
};

// The listed entries that are usually left behind by accident: .DS_Store,
// Thumbs.db, *~, .*.swp, and __pycache__ directories when no bytecode lies
// outside one (a tree that ships bytecode of its own may mean its caches).
std::vector<LeftBehind> usually_left_behind(const std::vector<TreeEntry>& entries);

std::string left_behind_words(const LeftBehind& left);
