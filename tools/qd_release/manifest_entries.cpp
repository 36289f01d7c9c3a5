/*
 * Turns a manifest's text into a list of entries and compares two such lists. The reader walks the
 * text from the end of the header, takes each line through the format, path and duplicate checks,
 * and stops at the first one that fails. The comparison joins both lists by path and returns
 * pointers into them, so the caller's vectors must outlive the changes and must not be modified
 * meanwhile.
 */
#include "tools/qd_release/manifest_entries.h"

#include <string.h>

#include <map>
#include <memory>
#include <set>

#include "tools/qd_release/refusal_text.h"
#include "tools/qd_release/text.h"

// On false, entries still holds what was read before the refused line; only a true return makes
// the list complete.
bool read_manifest_entries(const std::string& text, std::vector<ManifestEntry>* entries,
                           Failure* failure)
{
    entries->clear();
    const uint8_t* bytes = (const uint8_t*)text.data();
    // A note holds a path buffer: on the heap.
    std::unique_ptr<Refusal> refusal(new Refusal());
    refusal->reason = manifest_size_refused(text.size());
    if (refusal->reason == NOT_REFUSED && !manifest_header_matches(bytes, text.size())) {
        refusal->reason = REFUSED_HEADER;
        refusal->manifest_line = 1;
    }
    std::set<std::string> folded;
    for (size_t at = MANIFEST_HEADER_BYTES; refusal->reason == NOT_REFUSED && at < text.size();) {
        ManifestEntry entry;
        // Only accepted lines are in entries, so its size gives the line: 2 for the first entry, 5
        // once three are read.
        entry.line = (uint32_t)entries->size() + 2; // after the header's line
        ManifestLine line;
        refusal->manifest_line = entry.line;
        refusal->reason =
            read_manifest_line(bytes, text.size(), at, (uint32_t)entries->size(), &line);
        if (refusal->reason != NOT_REFUSED)
            break;
        memcpy(entry.digest, line.digest, SHA256_DIGEST_BYTES);
        entry.path.assign((const char*)line.path, line.path_bytes);
        // A path problem comes with its own finished wording, so it returns here and does not pass
        // through describe_refusal below.
        failure->message = entry_path_problem(entry.path, entry.line);
        if (!failure->message.empty())
            return false;
        // The set holds folded copies only, so "Bin/a" after "bin/A" is refused while entry.path
        // keeps its own spelling.
        if (!folded.insert(fold_ascii(entry.path)).second) {
            refusal->reason = REFUSED_DUPLICATE_ENTRY;
            to_wide_path(entry.path, refusal->path);
            break;
        }
        entries->push_back(entry);
        at = line.next;
    }
    if (refusal->reason == NOT_REFUSED)
        return true;
    failure->message = describe_refusal(*refusal, "", NULL);
    return false;
}

const char* change_word(Change change)
{
    return change == Change::added ? "added" : change == Change::removed ? "removed" : "changed";
}

std::vector<PathChange> changes_between(const std::vector<ManifestEntry>& old_entries,
                                        const std::vector<ManifestEntry>& new_entries)
{
    // operator[] starts a new pair with two null pointers, so a list without the path leaves its
    // side null. The map's key order gives the result its byte order.
    std::map<std::string, std::pair<const ManifestEntry*, const ManifestEntry*>> paths;
    for (const ManifestEntry& entry : old_entries)
        paths[entry.path].first = &entry;
    for (const ManifestEntry& entry : new_entries)
        paths[entry.path].second = &entry;
    std::vector<PathChange> changes;
    for (const auto& path : paths) {
        // Each key came from at least one of the two loops, so before and after are never both
        // null.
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
