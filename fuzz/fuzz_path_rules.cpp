// The entry path rules as the driver applies them (accept_entry_path: byte
// stage, strict UTF-8 to UTF-16 conversion, UTF-16 stage), checked against a
// second, deliberately plain reading of the rule table on every input. Any
// disagreement aborts.
//
// The reference below is a test oracle on purpose, the one other
// implementation of the path rules and of UTF-8 decoding that the tree keeps:
// it shares nothing with verify/manifest_path_rules.cpp or the layer's
// converter. It splits strings, decodes UTF-8 from the table of well-formed
// byte sequences and tests each numbered rule on its own. Keep it so.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "verify/verify_internal.h"

namespace {

// ---- The reference ---------------------------------------------------------

char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
}

std::string ascii_upper(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += ascii_upper(c);
    return out;
}

template <typename Text>
std::vector<Text> split_at_slash(const Text& text)
{
    std::vector<Text> parts(1);
    for (auto c : text) {
        if (c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

template <typename Text>
Text base_name(const Text& segment)
{
    Text base;
    for (auto c : segment) {
        if (c == '.')
            break;
        base += c;
    }
    return base;
}

// Rules 1 to 7, one at a time.
bool reference_byte_rules(const std::string& path)
{
    if (path.size() > 4096) // rule 1
        return false;
    if (!path.empty() && (path.front() == '/' || path.back() == '/')) // rule 2
        return false;
    for (char c : path) { // rule 3
        unsigned char b = (unsigned char)c;
        if (b < 0x20 || b == 0x7F)
            return false;
        if (std::string("\\:*?\"<>|").find(c) != std::string::npos)
            return false;
    }
    if (path.empty()) // rule 4
        return false;
    for (const std::string& segment : split_at_slash(path)) {
        if (segment.empty()) // rule 4
            return false;
        if (segment.back() == ' ' || segment.back() == '.') // rule 5
            return false;
        std::string base = ascii_upper(base_name(segment));
        if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") // rule 6
            return false;
        if (base.size() == 4 && (base.substr(0, 3) == "COM" || base.substr(0, 3) == "LPT") &&
            base[3] >= '0' && base[3] <= '9') // rule 7
            return false;
    }
    return true;
}

// Well-formed UTF-8 byte sequences: lead byte range, then the range of each
// continuation byte.
struct Utf8Form {
    uint8_t lead_low, lead_high;
    int continuations;
    uint8_t second_low, second_high; // the others are always 80..BF
};
const Utf8Form UTF8_FORMS[] = {
    {0x00, 0x7F, 0, 0, 0},       {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF},
    {0xE1, 0xEC, 2, 0x80, 0xBF}, {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF},
    {0xF0, 0xF0, 3, 0x90, 0xBF}, {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

// Rule 8's decoding: false for any ill-formed sequence.
bool reference_decode(const std::string& bytes, std::vector<uint32_t>* code_points)
{
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t lead = (uint8_t)bytes[i];
        const Utf8Form* form = nullptr;
        for (const Utf8Form& f : UTF8_FORMS) {
            if (lead >= f.lead_low && lead <= f.lead_high)
                form = &f;
        }
        // A lead byte of no form, or a sequence cut off by the end.
        if (form == nullptr || i + (size_t)form->continuations >= bytes.size())
            return false;
        uint32_t value = form->continuations == 0 ? lead
                         : form->continuations == 1 ? (uint32_t)(lead & 0x1F)
                         : form->continuations == 2 ? (uint32_t)(lead & 0x0F)
                                                    : (uint32_t)(lead & 0x07);
        for (int k = 1; k <= form->continuations; k++) {
            uint8_t c = (uint8_t)bytes[i + k];
            uint8_t low = k == 1 ? form->second_low : 0x80;
            uint8_t high = k == 1 ? form->second_high : 0xBF;
            if (c < low || c > high)
                return false;
            value = value * 64 + (c & 0x3F);
        }
        code_points->push_back(value);
        i += 1 + form->continuations;
    }
    return true;
}

std::u16string to_utf16(const std::vector<uint32_t>& code_points)
{
    std::u16string out;
    for (uint32_t c : code_points) {
        if (c < 0x10000) {
            out += (char16_t)c;
        } else {
            out += (char16_t)(0xD800 + ((c - 0x10000) / 1024));
            out += (char16_t)(0xDC00 + ((c - 0x10000) % 1024));
        }
    }
    return out;
}

// Rule 9, on code points.
bool reference_superscript_rule(const std::vector<uint32_t>& code_points)
{
    std::u32string text(code_points.begin(), code_points.end());
    for (const std::u32string& segment : split_at_slash(text)) {
        std::u32string base = base_name(segment);
        if (base.size() != 4)
            continue;
        std::string prefix;
        for (int k = 0; k < 3; k++)
            prefix += base[k] < 0x80 ? ascii_upper((char)base[k]) : '?';
        if ((prefix == "COM" || prefix == "LPT") &&
            (base[3] == 0xB9 || base[3] == 0xB2 || base[3] == 0xB3))
            return false;
    }
    return true;
}

// ---- The system, exactly as the driver calls it ------------------------------

// The converted path of an entry that passed the byte stage: accept_entry_path
// returns it, or notes it when the UTF-16 rule refuses it. 0 when the
// conversion itself refused.
int system_convert(const std::string& path, std::u16string* out, int* wide_rule_kept)
{
    Refusal refusal = {};
    qd_wchar* wide = accept_entry_path((const uint8_t*)path.data(), path.size(), &refusal);
    *wide_rule_kept = wide != nullptr;
    if (wide != nullptr) {
        out->assign(wide, wide + wide_len(wide));
        record_path_free(wide);
        return 1;
    }
    if (refusal.reason != REFUSED_SUPERSCRIPT_DEVICE)
        return 0;
    out->assign(refusal.path, refusal.path + wide_len(refusal.path));
    return 1;
}

[[noreturn]] void disagree(const char* what, const std::string& path, int system, int reference)
{
    fprintf(stderr, "path rules disagree at %s: system %d, reference %d, path of %zu bytes:", what,
            system, reference, path.size());
    for (size_t i = 0; i < path.size() && i < 64; i++)
        fprintf(stderr, " %02x", (unsigned char)path[i]);
    fprintf(stderr, "\n");
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path((const char*)data, size);

    // The byte stage reads exactly size bytes of a block of that size.
    std::vector<uint8_t> exact(data, data + size);
    const uint8_t* bytes = exact.empty() ? nullptr : exact.data();
    int bytes_system = is_safe_manifest_path(bytes, exact.size());
    int bytes_reference = reference_byte_rules(path);
    if (bytes_system != bytes_reference)
        disagree("the byte rules (1-7)", path, bytes_system, bytes_reference);
    size_t at = 0;
    PathRule broken = path_rule_broken(bytes, exact.size(), &at);
    if ((broken == PATH_RULES_KEPT) != (bytes_system == 1) || at > exact.size())
        disagree("the rule named and its test", path, (int)broken, bytes_system);
    if (!bytes_system)
        return 0;

    std::u16string wide;
    int wide_system = 0;
    int converted_system = system_convert(path, &wide, &wide_system);
    std::vector<uint32_t> code_points;
    int decoded = reference_decode(path, &code_points);
    std::u16string wide_reference = decoded ? to_utf16(code_points) : std::u16string();
    int converted_reference =
        decoded && !wide_reference.empty() && wide_reference.size() <= MAX_ENTRY_PATH_UNITS;
    if (converted_system != converted_reference)
        disagree("the conversion (8)", path, converted_system, converted_reference);
    if (!converted_system)
        return 0;
    if (wide != wide_reference)
        disagree("the converted text", path, 1, 1);

    int wide_reference_rule = reference_superscript_rule(code_points);
    if (wide_system != wide_reference_rule)
        disagree("the UTF-16 rule (9)", path, wide_system, wide_reference_rule);
    return 0;
}
