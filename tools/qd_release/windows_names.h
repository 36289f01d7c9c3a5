// The tool's own rules for names, beyond the verification's (which stay as
// they are, verify/manifest_path_rules.cpp): what Windows, and Wine, make of
// names that the path rules let pass. Under Wine the launcher refuses a
// release that breaks them, and on Windows another file, or a device, would
// be opened, so manifest refuses to make one and check fails one. They are
// kept here, in one wording for both, and nowhere else; and what else in the
// root Windows takes up although the verification never looks at it.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tools/qd_release/manifest_entries.h"
#include "tools/qd_release/release_layout.h"

// The names taken so far: each case key with the first path (and line) that has it.
typedef std::map<std::string, std::pair<std::string, uint32_t>> WindowsNamesSeen;

// Adds to problems what Windows makes of path (UTF-8, '/', through the path
// rules already), listed at line (0 for none), beside the names seen before
// it, and takes its name: WINDOWS_DEVICE_NAME for a segment that Windows
// opens as a device, SAME_NAME_ON_WINDOWS for a name it takes for one seen.
void add_windows_name_problems(const std::string& path, uint32_t line, WindowsNamesSeen* seen,
                               std::vector<ManifestProblem>* problems);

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
