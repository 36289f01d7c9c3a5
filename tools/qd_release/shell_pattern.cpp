// fnmatch(3) without flags in the C locale, written out so that both builds
// match alike (the Windows C runtime has no fnmatch).
#include "tools/qd_release/shell_pattern.h"

#include <ctype.h>

// 1 when c is in the class named, 0 when not, -1 for a name of no class.
static int in_class(const std::string& name, unsigned char c)
{
    static const struct {
        const char* name;
        int (*test)(int);
    } CLASSES[] = {{"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank},
                   {"cntrl", iscntrl}, {"digit", isdigit}, {"graph", isgraph},
                   {"lower", islower}, {"print", isprint}, {"punct", ispunct},
                   {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit}};
    for (const auto& cls : CLASSES) {
        // Above ASCII the classes of the C locale hold nothing.
        if (name == cls.name)
            return c < 0x80 && cls.test(c) != 0 ? 1 : 0;
    }
    return -1;
}

enum class Bracket { matched, not_matched, not_a_bracket, invalid };

// The bracket expression at pattern[*at] (just after its '['), against c;
// *at moves past its ']'. not_a_bracket when no ']' closes it (the '[' is
// then an ordinary byte), invalid for an unknown class name.
static Bracket match_bracket(const std::string& pattern, size_t* at, unsigned char c)
{
    size_t i = *at;
    bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated)
        i++;
    bool found = false;
    for (bool first = true;; first = false) {
        if (i >= pattern.size())
            return Bracket::not_a_bracket;
        unsigned char low = (unsigned char)pattern[i];
        if (low == ']' && !first)
            break;
        if (low == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
            size_t close = pattern.find(":]", i + 2);
            if (close == std::string::npos)
                return Bracket::not_a_bracket;
            int in = in_class(pattern.substr(i + 2, close - i - 2), c);
            if (in < 0)
                return Bracket::invalid;
            found = found || in == 1;
            i = close + 2;
            continue;
        }
        if (low == '\\' && i + 1 < pattern.size())
            low = (unsigned char)pattern[++i];
        i++;
        unsigned char high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            i++;
            high = (unsigned char)pattern[i];
            if (high == '\\' && i + 1 < pattern.size())
                high = (unsigned char)pattern[++i];
            i++;
        }
        found = found || (c >= low && c <= high);
    }
    *at = i + 1;
    return found != negated ? Bracket::matched : Bracket::not_matched;
}

// Whether the one pattern item at pattern[*p] (not '*') matches the byte c,
// with *p moved past it. false with *dead set for an item that matches
// nothing at all: a lone '\\' at the end, an unknown class.
static bool match_item(const std::string& pattern, size_t* p, unsigned char c, bool* dead)
{
    unsigned char item = (unsigned char)pattern[*p];
    if (item == '?') {
        (*p)++;
        return true;
    }
    if (item == '[') {
        size_t at = *p + 1;
        Bracket b = match_bracket(pattern, &at, c);
        if (b == Bracket::invalid) {
            *dead = true;
            return false;
        }
        if (b != Bracket::not_a_bracket) {
            *p = at;
            return b == Bracket::matched;
        }
    } else if (item == '\\') {
        if (*p + 1 >= pattern.size()) {
            *dead = true;
            return false;
        }
        (*p)++;
        item = (unsigned char)pattern[*p];
    }
    (*p)++;
    return item == c;
}

bool shell_pattern_matches(const std::string& pattern, const std::string& text)
{
    size_t p = 0, t = 0;
    // The last '*' met and the byte of text it was tried against: on a
    // mismatch it takes one byte more. One '*' to go back to is enough, as
    // nothing after a later '*' can need an earlier one to take more.
    size_t star = std::string::npos, star_text = 0;
    for (;;) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_text = t;
            continue;
        }
        if (t == text.size()) {
            if (p == pattern.size())
                return true;
        } else if (p < pattern.size()) {
            bool dead = false;
            size_t next = p;
            if (match_item(pattern, &next, (unsigned char)text[t], &dead)) {
                p = next;
                t++;
                continue;
            }
            if (dead)
                return false;
        }
        if (star == std::string::npos || star_text == text.size())
            return false;
        p = star;
        t = ++star_text;
    }
}
