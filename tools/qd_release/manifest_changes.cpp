#include "tools/qd_release/manifest_changes.h"

#include <string.h>

#include <map>

const char* change_word(Change change)
{
    return change == Change::added ? "added" : change == Change::removed ? "removed" : "changed";
}

std::vector<PathChange> changes_between(const std::vector<ManifestEntry>& old_entries,
                                        const std::vector<ManifestEntry>& new_entries)
{
    std::map<std::string, std::pair<const ManifestEntry*, const ManifestEntry*>> paths;
    for (const ManifestEntry& entry : old_entries)
        paths[entry.path].first = &entry;
    for (const ManifestEntry& entry : new_entries)
        paths[entry.path].second = &entry;
    std::vector<PathChange> changes;
    for (const auto& path : paths) {
        const ManifestEntry* before = path.second.first;
        const ManifestEntry* after = path.second.second;
        if (before == nullptr)
            changes.push_back({Change::added, path.first, before, after});
        else if (after == nullptr)
            changes.push_back({Change::removed, path.first, before, after});
        else if (memcmp(before->digest, after->digest, SHA256_DIGEST_BYTES) != 0)
            changes.push_back({Change::changed, path.first, before, after});
    }
    return changes;
}
