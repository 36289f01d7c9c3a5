// Reading a manifest's entries in the tool (diff, sign, and check's progress)
// by the verification's own format (verify/manifest_format.h), the paths
// through its own rules (accept_entry_path) and no path listed twice under
// its comparison (ASCII letter case folded); and what changed from one
// manifest's entries to another's, as diff tells it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/qd_release/failure.h"
#include "verify/verify.h"

struct ManifestEntry {
    std::string path; // UTF-8, '/'
    uint8_t digest[SHA256_DIGEST_BYTES];
    uint32_t line;    // 1-based, the header being line 1
};

// The entries of the manifest text, in its order. false, with the failure
// naming the line, for a text that the verification would refuse for its form.
bool read_manifest_entries(const std::string& text, std::vector<ManifestEntry>* entries,
                           Failure* failure);

enum class Change { added, removed, changed };

struct PathChange {
    Change change;
    std::string path;
    const ManifestEntry* old_entry;
    const ManifestEntry* new_entry;
};

const char* change_word(Change change);

// The changes from old_entries to new_entries, in byte order of the paths:
// a path listed only in the new ones is added, only in the old ones
// removed, in both with another digest changed. The changes point into both.
std::vector<PathChange> changes_between(const std::vector<ManifestEntry>& old_entries,
                                        const std::vector<ManifestEntry>& new_entries);
