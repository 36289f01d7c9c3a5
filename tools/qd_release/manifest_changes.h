// What changed from one manifest's entries to another's, as diff tells it,
// for every command that compares two manifests (diff, sign).
#pragma once

#include <string>
#include <vector>

#include "tools/qd_release/manifest_entries.h"

enum class Change { added, removed, changed };

struct PathChange {
    Change change;
    std::string path;
    const ManifestEntry* old_entry;
    const ManifestEntry* new_entry;
};

// "added", "removed", "changed".
const char* change_word(Change change);

// The changes from old_entries to new_entries, in byte order of the paths:
// a path listed only in the new ones is added, only in the old ones
// removed, in both with another digest changed. The changes point into both.
std::vector<PathChange> changes_between(const std::vector<ManifestEntry>& old_entries,
                                        const std::vector<ManifestEntry>& new_entries);
