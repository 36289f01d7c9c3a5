#include "tools/qd_release/manifest_entries.h"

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
    if (text.empty())
        return refused(why, form_refusal(REFUSED_MANIFEST_EMPTY, 0, ""));
    if (text.size() > MAX_MANIFEST_BYTES)
        return refused(why, form_refusal(REFUSED_MANIFEST_TOO_LARGE, 0, ""));
    if (text.size() < MIN_MANIFEST_BYTES)
        return refused(why, form_refusal(REFUSED_MANIFEST_TOO_SHORT, 0, ""));
    if (text.compare(0, MANIFEST_HEADER_BYTES, MANIFEST_HEADER) != 0)
        return refused(why, form_refusal(REFUSED_HEADER, 1, ""));
    std::set<std::string> folded;
    uint32_t line_number = 1;
    for (size_t at = MANIFEST_HEADER_BYTES; at < text.size();) {
        line_number++;
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos)
            return refused(why, form_refusal(REFUSED_LINE_WITHOUT_LF, line_number, ""));
        size_t length = lf - at;
        ManifestEntry entry;
        if (length < MIN_ENTRY_LINE_BYTES)
            return refused(why, form_refusal(REFUSED_LINE_TOO_SHORT, line_number, ""));
        if (text[at + DIGEST_DIGITS] != ' ')
            return refused(why, form_refusal(REFUSED_NO_SPACE_AFTER_DIGEST, line_number, ""));
        if (entries->size() >= MAX_MANIFEST_ENTRIES)
            return refused(why, form_refusal(REFUSED_TOO_MANY_ENTRIES, line_number, ""));
        if (!decode_hex_digits((const uint8_t*)text.data() + at, SHA256_DIGEST_BYTES, entry.digest))
            return refused(why, form_refusal(REFUSED_DIGEST_DIGITS, line_number, ""));
        entry.path = text.substr(at + DIGEST_DIGITS + 1, length - DIGEST_DIGITS - 1);
        entry.line = line_number;
        std::string problem = entry_path_problem(entry.path);
        if (!problem.empty())
            return refused(why,
                           "line " + std::to_string(line_number) + " of the manifest: " + problem);
        if (!folded.insert(fold_ascii(entry.path)).second)
            return refused(why, form_refusal(REFUSED_DUPLICATE_ENTRY, line_number, entry.path));
        entries->push_back(entry);
        at = lf + 1;
    }
    return true;
}
