// What check adds for the Windows launcher beyond the verification run here:
// the unlisted files in the root that Windows' loader or the core program's
// runtime would pick up although the verification never looks at them. (The
// manifest's entries under the tool's Windows name rules: windows_names.h.)
#pragma once

#include <string>
#include <vector>

#include "tools/qd_release/manifest_entries.h"
#include "tools/qd_release/release_layout.h"

// A file (or directory) in the root itself that the manifest does not list
// and that Windows or the core program's runtime would take up: a DLL beside
// the core program, a DotLocal redirection (NAME.exe.local), an application
// manifest, Python's pyvenv.cfg or a ._pth file.
struct UnlistedLoadable {
    std::string name;
    std::string message; // in words, naming it
};

// Those among tree (the root's listing, list_tree) that entries (the
// manifest's) do not list, in the tree's order.
std::vector<UnlistedLoadable> unlisted_loadable_files(const std::vector<TreeEntry>& tree,
                                                      const std::vector<ManifestEntry>& entries);
