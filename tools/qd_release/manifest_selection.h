// What manifest leaves out of a tree (--exclude).
#pragma once

#include <string>
#include <vector>

#include "tools/qd_release/release_layout.h"

// Adds one --exclude pattern. false, with why, for an empty one or one that
// begins with '/' (it would match nothing: the paths are relative to DIR).
bool take_exclude_pattern(const std::string& pattern, std::vector<std::string>* patterns,
                          std::string* why);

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

// The problem of a file left out of a scanned directory, in words.
std::string excluded_in_scanned_words(const std::string& path);
