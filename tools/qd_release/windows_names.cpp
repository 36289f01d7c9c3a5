#include "tools/qd_release/windows_names.h"

#include <set>

#include "tools/qd_release/refusal_text.h"
#include "tools/qd_release/text.h"

namespace {

struct UpperCaseRun {
    unsigned first, last, stride;
    int delta;
};

// The C library's simple upper-case mapping of the BMP (towupper in the
// C.UTF-8 locale of the Debian that wrote it), made a table by
// scripts/upper_case_table.py: neither build asks its own C library, whose
// Unicode data differs (the Windows C runtime upper-cases ASCII alone in the
// "C" locale), so both builds of the tool see the same names clash.
const UpperCaseRun UPPER_CASE_RUNS[] = {
#include "tools/qd_release/upper_case_table.inc"
};

qd_wchar upper_case_unit(qd_wchar unit)
{
    size_t low = 0, high = sizeof UPPER_CASE_RUNS / sizeof UPPER_CASE_RUNS[0];
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        const UpperCaseRun& run = UPPER_CASE_RUNS[middle];
        if (unit < run.first) {
            high = middle;
        } else if (unit > run.last) {
            low = middle + 1;
        } else {
            return (unit - run.first) % run.stride == 0 ? (qd_wchar)((int)unit + run.delta)
                                                        : unit;
        }
    }
    return unit;
}

} // namespace

// The form under which Windows takes two paths for one name. NTFS compares
// names through its upcase table ($UpCase, written when the volume is
// formatted, and Wine's own table of the same kind): every UTF-16 code unit
// is mapped to its upper-case unit, one unit for one, and the results are
// compared unit by unit. Here each unit of the BMP is mapped by Unicode's
// simple upper-case mapping, as one table for both builds, which
// approximates those tables: they are made from the same mapping, but frozen
// at the Unicode version of the Windows that formatted the volume, so a few
// recently added letters may be folded here that an older volume tells
// apart: such names are refused too, the safe side. Surrogates, and so every
// character beyond the BMP, stay as they are, as in the tables.
static bool windows_case_key(const std::string& path, std::string* key)
{
    qd_wchar wide[PATH_BUFFER_UNITS];
    if (!to_wide_path(path, wide))
        return false;
    for (qd_wchar* unit = wide; *unit != 0; unit++) {
        if (*unit < 0xD800 || *unit > 0xDFFF) // a surrogate stays
            *unit = upper_case_unit(*unit);
    }
    *key = utf8_of(wide);
    return true;
}

static const char* const DEVICE_NAMES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};

// The base name, cut and upper-cased (ASCII), is a device's.
static bool is_device_base(std::string base)
{
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    base = fold_ascii(base);
    for (const char* name : DEVICE_NAMES) {
        if (base == name)
            return true;
    }
    if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)
        return false;
    std::string number = base.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The first segment whose base name (up to its first '.'), once the blanks at
// its end are cut off, is a device's, or "" for none. The path rules already
// refuse the plain names; what only this rule refuses is a reserved name
// followed by blanks before its extension ("nul .txt", "COM1 .log"), which
// Windows cuts off, and the console names CONIN$ and CONOUT$.
static std::string windows_device_segment(const std::string& path)
{
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        std::string segment = path.substr(start, end == std::string::npos ? end : end - start);
        if (is_device_base(segment.substr(0, segment.find('.'))))
            return segment;
        if (end == std::string::npos)
            return "";
        start = end + 1;
    }
}

void add_windows_name_problems(const std::string& path, uint32_t line, WindowsNamesSeen* seen,
                               std::vector<ManifestProblem>* problems)
{
    std::string key;
    if (!windows_case_key(path, &key))
        return;
    std::string device = windows_device_segment(path);
    if (!device.empty())
        problems->push_back(
            {"WINDOWS_DEVICE_NAME", path, line,
             manifest_line_words(line) + quoted(path) + " has the segment " + quoted(device) +
                 ", which Windows opens as a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$ "
                 "or CONOUT$, the blanks before an extension cut off): the Windows launcher "
                 "refuses it"});
    auto placed = seen->emplace(key, std::make_pair(path, line));
    if (!placed.second) {
        const std::string& other = placed.first->second.first;
        const uint32_t other_line = placed.first->second.second;
        problems->push_back(
            {"SAME_NAME_ON_WINDOWS", path, line,
             manifest_line_words(line) + quoted(path) + " differs from " + quoted(other) +
                 (other_line == 0 ? "" : " (line " + std::to_string(other_line) + ")") +
                 " only in letter case" +
                 (equal_ascii_fold(path, other) ? "" : " beyond ASCII") +
                 ", and Windows sees one name: the Windows launcher refuses it"});
    }
}

// What Windows and the core program's runtime look for in the directory of
// the program they start, by name (ASCII letter case folded): the names that
// end so (or are so, for a name without a leading '.').
struct LoadableName {
    const char* end; // upper case
    const char* taken; // what takes it up
};
static const LoadableName LOADABLE_NAMES[] = {
    {".DLL", "Windows' loader looks for a program's DLLs in the program's own directory first "
             "(the root, for QuillardenCore.exe)"},
    {".EXE.LOCAL", "Windows loads a program's DLLs from its NAME.exe.local (DotLocal "
                   "redirection)"},
    {".MANIFEST", "Windows reads a program's NAME.exe.manifest beside it"},
    {"PYVENV.CFG", "an embedded Python reads pyvenv.cfg beside it for its home and paths"},
    {"._PTH", "an embedded Python takes its module path from a ._pth file beside it"},
};

std::vector<UnlistedLoadable> unlisted_loadable_files(const std::vector<TreeEntry>& tree,
                                                     const std::vector<ManifestEntry>& entries)
{
    std::vector<UnlistedLoadable> found;
    std::set<std::string> listed;
    for (const ManifestEntry& entry : entries)
        listed.insert(fold_ascii(entry.path));
    for (const TreeEntry& entry : tree) {
        if (entry.path.find('/') != std::string::npos || listed.count(fold_ascii(entry.path)) != 0)
            continue;
        // Windows drops the dots and blanks that end a name.
        std::string name = fold_ascii(entry.path);
        while (!name.empty() && (name.back() == '.' || name.back() == ' '))
            name.pop_back();
        for (const LoadableName& loadable : LOADABLE_NAMES) {
            if (loadable.end[0] == '.' ? ends_with(name, loadable.end) : name == loadable.end) {
                found.push_back({entry.path, quoted(entry.path) +
                                                 " in the root is not listed in the manifest, "
                                                 "and " + loadable.taken +
                                                 ": the verification does not look at the root's "
                                                 "unlisted files"});
                break;
            }
        }
    }
    return found;
}
