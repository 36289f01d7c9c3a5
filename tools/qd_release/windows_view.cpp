#include "tools/qd_release/windows_view.h"

#include <set>

#include "tools/qd_release/text.h"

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

static bool name_is_taken(const std::string& name, const LoadableName& loadable)
{
    const std::string end = loadable.end;
    if (end[0] != '.')
        return name == end;
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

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
            if (name_is_taken(name, loadable)) {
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
