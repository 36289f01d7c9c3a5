#include "tools/qd_release/windows_view.h"

#include <fnmatch.h>

#include <map>
#include <set>

#include "tools/qd_release/manifest_entries.h"
#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/text.h"
#include "tools/qd_release/windows_names.h"

static std::string line_words(uint32_t line)
{
    return "line " + std::to_string(line) + " of the manifest: ";
}

std::vector<WindowsNameFailure> windows_name_failures(const std::vector<ManifestEntry>& entries)
{
    std::vector<WindowsNameFailure> failures;
    std::map<std::string, const ManifestEntry*> names; // case key -> the first entry with it
    for (const ManifestEntry& entry : entries) {
        std::string device = windows_device_segment(entry.path);
        if (!device.empty())
            failures.push_back(
                {"WINDOWS_DEVICE_NAME", entry.path, entry.line,
                 line_words(entry.line) + quoted(entry.path) + " has the segment " +
                     quoted(device) +
                     ", which Windows opens as a device (the blanks before an extension cut "
                     "off): the Windows launcher refuses it"});
        std::string key;
        if (!windows_case_key(entry.path, &key))
            continue;
        auto placed = names.emplace(key, &entry);
        if (!placed.second)
            failures.push_back(
                {"SAME_NAME_ON_WINDOWS", entry.path, entry.line,
                 line_words(entry.line) + quoted(entry.path) + " differs from " +
                     quoted(placed.first->second->path) + " (line " +
                     std::to_string(placed.first->second->line) +
                     ") only in letter case beyond ASCII, and Windows sees one name: the Windows "
                     "launcher refuses it"});
    }
    return failures;
}

// What Windows and the core program's runtime look for in the directory of
// the program they start, by name (ASCII letter case folded).
struct LoadablePattern {
    const char* pattern; // fnmatch, upper case
    const char* taken;   // what takes it up
};
static const LoadablePattern LOADABLE_PATTERNS[] = {
    {"*.DLL", "Windows' loader looks for a program's DLLs in the program's own directory first "
              "(the root, for QuillardenCore.exe)"},
    {"*.EXE.LOCAL", "Windows loads a program's DLLs from its NAME.exe.local (DotLocal "
                    "redirection)"},
    {"*.MANIFEST", "Windows reads a program's NAME.exe.manifest beside it"},
    {"PYVENV.CFG", "an embedded Python reads pyvenv.cfg beside it for its home and paths"},
    {"*._PTH", "an embedded Python takes its module path from a ._pth file beside it"},
};

std::vector<UnlistedLoadable> unlisted_loadable_files(const std::string& root,
                                                     const std::vector<ManifestEntry>& entries)
{
    std::vector<UnlistedLoadable> found;
    std::vector<TreeEntry> tree;
    std::string why;
    if (!list_tree(root, "", &tree, &why))
        return found;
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
        for (const LoadablePattern& loadable : LOADABLE_PATTERNS) {
            if (fnmatch(loadable.pattern, name.c_str(), 0) == 0) {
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
