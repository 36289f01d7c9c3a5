// The record's keyed lookups against a plain walk written here: every string
// of the input but the last becomes an entry path and a directory path of a
// record, the last is looked up in both tables, and the slot found must be
// the first whose string equals it after folding every unit and comparing
// the folded strings. Any disagreement aborts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "verify/verify_internal.h"

namespace {

// The reference: ASCII letters folded, everything else as it is.
std::u16string folded(const std::u16string& s)
{
    std::u16string out;
    for (char16_t c : s)
        out += (c >= u'a' && c <= u'z') ? (char16_t)(c - u'a' + u'A') : c;
    return out;
}

// Input bytes as code units, two bytes each; a unit of 0 ends each string.
// Most inputs differ in a few units, which is where a key could err.
std::vector<std::u16string> split(const uint8_t* data, size_t size)
{
    std::vector<std::u16string> strings(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = (char16_t)(data[i] | data[i + 1] << 8);
        if (unit == 0)
            strings.emplace_back();
        else
            strings.back().push_back(unit);
    }
    return strings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::u16string> strings = split(data, size);
    const std::u16string query = strings.back();
    strings.pop_back();
    if (strings.size() > 64)
        return 0;
    PinnedRelease* record = (PinnedRelease*)qd_calloc(1, sizeof(PinnedRelease));
    if (record == nullptr)
        return 0;
    uint32_t plain = NO_MANIFEST_ENTRY;
    for (const std::u16string& s : strings) {
        if (plain == NO_MANIFEST_ENTRY && folded(s) == folded(query))
            plain = record->entry_count;
        qd_wchar* entry = wide_dup((const qd_wchar*)s.c_str());
        qd_wchar* dir = wide_dup((const qd_wchar*)s.c_str());
        if (entry == nullptr || dir == nullptr)
            abort();
        append_entry_path(record, entry);
        append_dir_path(record, dir);
    }
    const qd_wchar* path = (const qd_wchar*)query.c_str();
    uint32_t keyed = manifest_entry_slot(record, path);
    int pinned = dir_is_pinned(record, path, query.size());
    unpin_release(record);
    if (keyed != plain || pinned != (plain != NO_MANIFEST_ENTRY))
        abort();
    return 0;
}
