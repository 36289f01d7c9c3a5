// The record's keyed path comparison against a plain one written here: the
// two strings of every input are compared as a lookup compares them (key in
// front, then unit by unit) and by folding every unit and comparing the
// folded strings. Any disagreement aborts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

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

// Input bytes as code units, two bytes each; a unit of 0 ends the first
// string. Most inputs differ in a few units, which is where a key could err.
void split(const uint8_t* data, size_t size, std::u16string* a, std::u16string* b)
{
    std::u16string* current = a;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = (char16_t)(data[i] | data[i + 1] << 8);
        if (unit == 0) {
            current = b;
            continue;
        }
        current->push_back(unit);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string a;
    std::u16string b;
    split(data, size, &a, &b);
    qd_wchar* entry = record_path_dup((const qd_wchar*)a.c_str());
    if (entry == nullptr)
        return 0;
    PathKey key;
    path_key_of((const qd_wchar*)b.c_str(), b.size(), &key);
    int keyed = record_path_equal(entry, &key, (const qd_wchar*)b.c_str());
    int plain = folded(a) == folded(b);
    record_path_free(entry);
    if (keyed != plain)
        abort();
    return 0;
}
