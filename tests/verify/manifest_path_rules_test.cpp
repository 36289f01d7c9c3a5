// The two stages of the entry path rules, each case with what each stage
// answers. The wide stage only ever sees paths that passed the byte stage and
// converted, so it is asked only about those.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"
#include "verify/verify_internal.h"

namespace {

enum Wide { WIDE_ACCEPTS, WIDE_REFUSES, WIDE_NOT_ASKED };

struct PathCase {
    const char* what;
    std::string path; // UTF-8 bytes as they stand in a manifest line
    int bytes_accept;
    Wide wide;
};

// The byte stage reads exactly length bytes: each path sits in a block of its
// own size, so a read past the end shows under the address sanitiser.
int byte_stage(const std::string& path)
{
    std::vector<uint8_t> exact(path.begin(), path.end());
    return is_safe_manifest_path(exact.empty() ? nullptr : exact.data(), exact.size());
}

std::string repeat(const std::string& unit, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; i++)
        out += unit;
    return out;
}

const std::string SUP1 = "\xC2\xB9"; // U+00B9
const std::string SUP2 = "\xC2\xB2"; // U+00B2
const std::string SUP3 = "\xC2\xB3"; // U+00B3

std::vector<PathCase> path_cases()
{
    return {
        // Length: bytes at the byte stage; 4096 ASCII bytes pass it and are
        // left to the driver's conversion.
        {"4095 ASCII bytes", repeat("a", 4095), 1, WIDE_ACCEPTS},
        {"4096 ASCII bytes", repeat("a", 4096), 1, WIDE_ACCEPTS},
        {"4097 ASCII bytes", repeat("a", 4097), 0, WIDE_NOT_ASKED},
        {"4096 bytes of two-byte letters", repeat("\xC3\xA9", 2048), 1, WIDE_ACCEPTS},
        {"4097 bytes, two-byte letters and one more", repeat("\xC3\xA9", 2048) + "a", 0,
         WIDE_NOT_ASKED},
        {"4096 bytes in segments", repeat("abc/", 1023) + "abcd", 1, WIDE_ACCEPTS},
        {"4097 bytes in segments", repeat("abc/", 1023) + "abcde", 0, WIDE_NOT_ASKED},

        // Separators and empty segments.
        {"empty", "", 0, WIDE_NOT_ASKED},
        {"leading separator", "/a", 0, WIDE_NOT_ASKED},
        {"trailing separator", "a/", 0, WIDE_NOT_ASKED},
        {"separator alone", "/", 0, WIDE_NOT_ASKED},
        {"two adjacent separators", "a//b", 0, WIDE_NOT_ASKED},
        {"two segments", "a/b", 1, WIDE_ACCEPTS},
        {"three segments with extension", "a/b/c.d", 1, WIDE_ACCEPTS},

        // Control bytes and forbidden characters, anywhere.
        {"NUL byte", std::string("a\0b", 3), 0, WIDE_NOT_ASKED},
        {"byte 0x1F", "a\x1F", 0, WIDE_NOT_ASKED},
        {"DEL", "a\x7F" "b", 0, WIDE_NOT_ASKED},
        {"tab", "a\tb", 0, WIDE_NOT_ASKED},
        {"carriage return at the end (CR LF line)", "Quillarden.exe\r", 0, WIDE_NOT_ASKED},
        {"backslash between names", "a\\b", 0, WIDE_NOT_ASKED},
        {"backslash at the start", "\\a", 0, WIDE_NOT_ASKED},
        {"drive colon", "C:/x", 0, WIDE_NOT_ASKED},
        {"data stream colon", "a.txt:stream", 0, WIDE_NOT_ASKED},
        {"asterisk", "a*", 0, WIDE_NOT_ASKED},
        {"question mark", "a?b", 0, WIDE_NOT_ASKED},
        {"quotation mark", "a\"b", 0, WIDE_NOT_ASKED},
        {"less-than", "a<b", 0, WIDE_NOT_ASKED},
        {"greater-than", "a>b", 0, WIDE_NOT_ASKED},
        {"vertical bar", "a|b", 0, WIDE_NOT_ASKED},
        {"forbidden character in a directory", "d|x/file", 0, WIDE_NOT_ASKED},
        {"bytes 0x80 to 0xFF, not UTF-8", "\x80\xFE\xFF", 1, WIDE_NOT_ASKED},
        {"printable ASCII punctuation", "a b,c;d=e+f[g]h{i}j'k`l~m!n@o#p$q%r^s&t(u)v-w_x", 1,
         WIDE_ACCEPTS},

        // Trailing space or full stop; dot segments.
        {"dot", ".", 0, WIDE_NOT_ASKED},
        {"dot dot", "..", 0, WIDE_NOT_ASKED},
        {"dot dot before a name", "../a", 0, WIDE_NOT_ASKED},
        {"dot in the middle", "a/./b", 0, WIDE_NOT_ASKED},
        {"dot dot at the end", "a/..", 0, WIDE_NOT_ASKED},
        {"trailing dot", "a.txt.", 0, WIDE_NOT_ASKED},
        {"trailing dot on a directory", "dir./a", 0, WIDE_NOT_ASKED},
        {"trailing space", "a ", 0, WIDE_NOT_ASKED},
        {"only spaces", "a/   /b", 0, WIDE_NOT_ASKED},
        {"leading full stop", ".config", 1, WIDE_ACCEPTS},
        {"leading full stop in a directory", "a/.git/b", 1, WIDE_ACCEPTS},
        {"leading space", " a", 1, WIDE_ACCEPTS},

        // Three-letter reserved names, any case, any extension, any segment.
        {"con", "con", 0, WIDE_NOT_ASKED},
        {"CON", "CON", 0, WIDE_NOT_ASKED},
        {"Con.txt", "Con.txt", 0, WIDE_NOT_ASKED},
        {"aux.tar.gz", "aux.tar.gz", 0, WIDE_NOT_ASKED},
        {"nul.json", "nul.json", 0, WIDE_NOT_ASKED},
        {"prn as a directory", "prn/x.dll", 0, WIDE_NOT_ASKED},
        {"nUl deeper", "a/b/nUl.x", 0, WIDE_NOT_ASKED},
        {"co", "co", 1, WIDE_ACCEPTS},
        {"cons", "cons", 1, WIDE_ACCEPTS},
        {"console", "console", 1, WIDE_ACCEPTS},
        {"con1", "con1", 1, WIDE_ACCEPTS},
        {"C, O with acute, N", "C\xC3\x93N", 1, WIDE_ACCEPTS},

        // COM and LPT with an ASCII digit, 0 to 9.
        {"COM0", "COM0", 0, WIDE_NOT_ASKED},
        {"com9.dll", "com9.dll", 0, WIDE_NOT_ASKED},
        {"LPT0.txt", "LPT0.txt", 0, WIDE_NOT_ASKED},
        {"lpt5", "lpt5", 0, WIDE_NOT_ASKED},
        {"Com1 as a directory", "Com1/a", 0, WIDE_NOT_ASKED},
        {"COM alone", "COM", 1, WIDE_ACCEPTS},
        {"LPT alone", "LPT", 1, WIDE_ACCEPTS},
        {"COM10", "COM10", 1, WIDE_ACCEPTS},
        {"LPT1x", "LPT1x", 1, WIDE_ACCEPTS},
        {"COMx", "COMx", 1, WIDE_ACCEPTS},
        {"CPM1", "CPM1", 1, WIDE_ACCEPTS},

        // COM and LPT with a superscript digit: only the wide stage sees them.
        {"COM superscript one", "COM" + SUP1, 1, WIDE_REFUSES},
        {"lpt superscript two with extension", "lpt" + SUP2 + ".txt", 1, WIDE_REFUSES},
        {"Com superscript three with extension", "Com" + SUP3 + ".log", 1, WIDE_REFUSES},
        {"LPT superscript one as a directory", "LPT" + SUP1 + "/x", 1, WIDE_REFUSES},
        {"COM superscript two deeper", "a/b/COM" + SUP2, 1, WIDE_REFUSES},
        {"COM superscript one then a letter", "COM" + SUP1 + "x", 1, WIDE_ACCEPTS},
        {"COM superscript four", "COM\xE2\x81\xB4", 1, WIDE_ACCEPTS},
        {"COM superscript zero", "COM\xE2\x81\xB0", 1, WIDE_ACCEPTS},
        {"COM full-width one", "COM\xEF\xBC\x91", 1, WIDE_ACCEPTS},
        {"LPT full-width two with extension", "LPT\xEF\xBC\x92.txt", 1, WIDE_ACCEPTS},
        {"CON superscript one", "CON" + SUP1, 1, WIDE_ACCEPTS},
        {"superscript one alone", SUP1, 1, WIDE_ACCEPTS},

        // Letters outside ASCII are never folded.
        {"non-ASCII letters", "\xC3\xA9t\xC3\xA9/\xC3\x9C" "ber.txt", 1, WIDE_ACCEPTS},
    };
}

} // namespace

TEST(ManifestPathRules, EachStageAnswersEveryCase)
{
    for (const PathCase& c : path_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(byte_stage(c.path), c.bytes_accept);
        if (c.wide == WIDE_NOT_ASKED)
            continue;
        WideString wide = to_wide(c.path);
        EXPECT_EQ(is_safe_wide_path(wide.c_str()), c.wide == WIDE_ACCEPTS ? 1 : 0);
    }
}

TEST(ManifestPathRules, ByteStageReadsOnlyTheGivenLength)
{
    // What follows the path in the line is never looked at.
    const std::string line = "a/b.txt\n/..:|";
    std::vector<uint8_t> bytes(line.begin(), line.end());
    EXPECT_EQ(is_safe_manifest_path(bytes.data(), 7), 1);
    EXPECT_EQ(is_safe_manifest_path(bytes.data(), 8), 0);
    // A reserved name cut short by the length is a different name.
    const std::string reserved = "cons";
    std::vector<uint8_t> cut(reserved.begin(), reserved.end());
    EXPECT_EQ(is_safe_manifest_path(cut.data(), 4), 1);
    EXPECT_EQ(is_safe_manifest_path(cut.data(), 3), 0);
}

TEST(ManifestPathRules, TheRuleNamedIsTheByteStagesAnswer)
{
    // Every case above: no rule broken exactly where the byte stage accepts.
    for (const PathCase& c : path_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> exact(c.path.begin(), c.path.end());
        size_t at = 99999;
        PathRule broken = path_rule_broken(exact.empty() ? nullptr : exact.data(), exact.size(), &at);
        EXPECT_EQ(broken == PATH_RULES_KEPT ? 1 : 0, c.bytes_accept);
        EXPECT_LE(at, exact.size());
    }
}

TEST(ManifestPathRules, NamesTheFirstRuleBrokenAndItsPlace)
{
    struct RuleCase {
        std::string path;
        PathRule rule;
        size_t at;
    };
    const RuleCase cases[] = {
        {"a/b.txt", PATH_RULES_KEPT, 0},
        {std::string(4097, 'a'), PATH_TOO_LONG, 0},
        {"", PATH_EMPTY, 0},
        {"/a", PATH_LEADING_SLASH, 0},
        {"a/", PATH_TRAILING_SLASH, 0},
        {"a//b", PATH_EMPTY_SEGMENT, 2},
        {"ab/c /d", PATH_SPACE_AT_SEGMENT_END, 3},
        {"ab/../d", PATH_FULL_STOP_AT_SEGMENT_END, 3},
        {"x/y/Com7.log", PATH_DEVICE_NAME, 4},
        {"nul", PATH_DEVICE_NAME, 0},
        {std::string("ab\0c", 4), PATH_CONTROL_CHARACTER, 2},
        {"dir/x\ry", PATH_CONTROL_CHARACTER, 5},
        {"dir/a:b", PATH_FORBIDDEN_CHARACTER, 5},
        // Read from the start: a segment is judged where it ends, before the
        // bytes after it.
        {"con/a|b", PATH_DEVICE_NAME, 0},
        {"a|b/con", PATH_FORBIDDEN_CHARACTER, 1},
        {"a./b|", PATH_FULL_STOP_AT_SEGMENT_END, 0},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> exact(c.path.begin(), c.path.end());
        size_t at = 99999;
        EXPECT_EQ(path_rule_broken(exact.empty() ? nullptr : exact.data(), exact.size(), &at),
                  c.rule);
        EXPECT_EQ(at, c.at);
        EXPECT_EQ(path_rule_broken(exact.empty() ? nullptr : exact.data(), exact.size(), nullptr),
                  c.rule);
    }
}

TEST(ManifestPathRules, AcceptEntryPathNotesTheStageThatRefuses)
{
    struct StageCase {
        const char* what;
        std::string path;
        RefusalReason reason; // NOT_REFUSED: accepted
        PathRule rule;
    };
    const StageCase cases[] = {
        {"accepted", "_brannock/caf\xC3\xA9.py", NOT_REFUSED, PATH_RULES_KEPT},
        {"byte rule", "_brannock/../x", REFUSED_PATH_RULE, PATH_FULL_STOP_AT_SEGMENT_END},
        {"not UTF-8", "_brannock/\xC3\x28.py", REFUSED_PATH_NOT_UTF8, PATH_RULES_KEPT},
        {"overlong slash", "_brannock\xC0\xAFx", REFUSED_PATH_NOT_UTF8, PATH_RULES_KEPT},
        {"4096 UTF-16 units", std::string(4096, 'a'), REFUSED_PATH_TOO_MANY_UNITS,
         PATH_RULES_KEPT},
        {"superscript device", "a/COM\xC2\xB9.log", REFUSED_SUPERSCRIPT_DEVICE, PATH_RULES_KEPT},
    };
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Refusal> refusal(new Refusal());
        std::vector<uint8_t> exact(c.path.begin(), c.path.end());
        qd_wchar* wide = accept_entry_path(exact.data(), exact.size(), refusal.get());
        EXPECT_EQ(wide != nullptr, c.reason == NOT_REFUSED);
        EXPECT_EQ(refusal->reason, c.reason);
        EXPECT_EQ(refusal->path_rule, c.rule);
        if (wide != nullptr) {
            EXPECT_EQ(from_wide(wide), c.path);
            record_path_free(wide);
        } else if (c.reason == REFUSED_SUPERSCRIPT_DEVICE) {
            EXPECT_EQ(from_wide(refusal->path), c.path) << "the UTF-16 form is noted";
        } else {
            // Before the conversion the path is noted as its bytes.
            std::string noted;
            for (const qd_wchar* unit = refusal->path; *unit != 0; unit++)
                noted.push_back((char)*unit);
            EXPECT_EQ(noted, c.path.substr(0, PATH_BUFFER_UNITS - 1));
        }
        // Without a refusal the answer is the same.
        qd_wchar* again = accept_entry_path(exact.data(), exact.size(), nullptr);
        EXPECT_EQ(again != nullptr, c.reason == NOT_REFUSED);
        record_path_free(again);
    }
}
