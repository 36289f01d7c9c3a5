#include "tools/qd_release/windows_names.h"

#include <locale.h>
#include <wctype.h>

#include "tools/qd_release/text.h"

// The locale whose towupper knows Unicode's mappings; made once and kept for
// the process's life, as the C library keeps its own.
static locale_t unicode_locale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return locale;
}

static bool is_surrogate(qd_wchar unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

bool windows_case_key(const std::string& path, std::string* key)
{
    locale_t locale = unicode_locale();
    qd_wchar wide[PATH_BUFFER_UNITS];
    if (locale == (locale_t)0 || !to_wide_path(path, wide))
        return false;
    for (qd_wchar* unit = wide; *unit != 0; unit++) {
        if (!is_surrogate(*unit)) {
            wint_t upper = towupper_l((wint_t)*unit, locale);
            // A mapping that leaves the BMP has no one-unit form: the unit stays.
            if (upper <= 0xFFFF && !is_surrogate((qd_wchar)upper))
                *unit = (qd_wchar)upper;
        }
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

std::string windows_device_segment(const std::string& path)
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

static std::string line_words(uint32_t line)
{
    return line == 0 ? "" : "line " + std::to_string(line) + " of the manifest: ";
}

bool add_windows_name_problems(const std::string& path, uint32_t line, WindowsNamesSeen* seen,
                               std::vector<WindowsNameProblem>* problems)
{
    std::string key;
    if (!windows_case_key(path, &key))
        return false;
    std::string device = windows_device_segment(path);
    if (!device.empty())
        problems->push_back(
            {"WINDOWS_DEVICE_NAME", path, line,
             line_words(line) + quoted(path) + " has the segment " + quoted(device) +
                 ", which Windows opens as a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$ "
                 "or CONOUT$, the blanks before an extension cut off): the Windows launcher "
                 "refuses it"});
    auto placed = seen->emplace(key, std::make_pair(path, line));
    if (!placed.second) {
        const std::string& other = placed.first->second.first;
        const uint32_t other_line = placed.first->second.second;
        problems->push_back(
            {"SAME_NAME_ON_WINDOWS", path, line,
             line_words(line) + quoted(path) + " differs from " + quoted(other) +
                 (other_line == 0 ? "" : " (line " + std::to_string(other_line) + ")") +
                 " only in letter case" +
                 (equal_ascii_fold(path, other) ? "" : " beyond ASCII") +
                 ", and Windows sees one name: the Windows launcher refuses it"});
    }
    return true;
}
