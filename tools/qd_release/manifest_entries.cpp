#include "tools/qd_release/manifest_entries.h"

#include <string.h>

#include <memory>
#include <set>

#include "tools/qd_release/refusal_text.h"
#include "tools/qd_release/text.h"

// The verification's words for a manifest refused for its form, from the
// table of reasons.
static std::string form_refusal(RefusalReason reason, uint32_t line, const std::string& path)
{
    std::unique_ptr<Refusal> refusal(new Refusal());
    refusal->reason = reason;
    refusal->manifest_line = line;
    if (!path.empty())
        to_wide_path(path, refusal->path);
    return describe_refusal(*refusal, "", NULL);
}

static bool refused(std::string* why, const std::string& words)
{
    *why = words;
    return false;
}

bool read_manifest_entries(const std::string& text, std::vector<ManifestEntry>* entries,
                           std::string* why)
{
    entries->clear();
    const uint8_t* bytes = (const uint8_t*)text.data();
    RefusalReason size_refused = manifest_size_refused(text.size());
    if (size_refused != NOT_REFUSED)
        return refused(why, form_refusal(size_refused, 0, ""));
    if (!manifest_header_matches(bytes, text.size()))
        return refused(why, form_refusal(REFUSED_HEADER, 1, ""));
    std::set<std::string> folded;
    uint32_t line_number = 1;
    for (size_t at = MANIFEST_HEADER_BYTES; at < text.size();) {
        line_number++;
        ManifestLine line;
        RefusalReason form =
            read_manifest_line(bytes, text.size(), at, (uint32_t)entries->size(), &line);
        if (form != NOT_REFUSED)
            return refused(why, form_refusal(form, line_number, ""));
        ManifestEntry entry;
        memcpy(entry.digest, line.digest, SHA256_DIGEST_BYTES);
        entry.path.assign((const char*)line.path, line.path_bytes);
        entry.line = line_number;
        std::string problem = entry_path_problem(entry.path);
        if (!problem.empty())
            return refused(why,
                           "line " + std::to_string(line_number) + " of the manifest: " + problem);
        if (!folded.insert(fold_ascii(entry.path)).second)
            return refused(why, form_refusal(REFUSED_DUPLICATE_ENTRY, line_number, entry.path));
        entries->push_back(entry);
        at = line.next;
    }
    return true;
}
