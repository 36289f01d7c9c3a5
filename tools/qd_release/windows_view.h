// What check adds for the Windows launcher beyond the verification run here:
// the manifest's entries under the tool's own Windows name rules
// (windows_names.h), and the unlisted files in the root that Windows' loader
// or the core program's runtime would pick up although the verification
// never looks at them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/qd_release/manifest_entries.h"

// An entry of the manifest that the Windows launcher refuses, though the
// verification's path rules let it pass.
struct WindowsNameFailure {
    const char* reason; // "WINDOWS_DEVICE_NAME" or "SAME_NAME_ON_WINDOWS", as manifest names them
    std::string path;
    uint32_t line;       // of the manifest
    std::string message; // in words, naming the path and the line
};

// The manifest's entries that break the Windows name rules, in its order.
std::vector<WindowsNameFailure> windows_name_failures(const std::vector<ManifestEntry>& entries);

// A file (or directory) in the root itself that the manifest does not list
// and that Windows or the core program's runtime would take up: a DLL beside
// the core program, a DotLocal redirection (NAME.exe.local), an application
// manifest, Python's pyvenv.cfg or a ._pth file.
struct UnlistedLoadable {
    std::string name;
    std::string message; // in words, naming it
};

// Those of root, whose manifest lists entries, in byte order of their names;
// none when the root cannot be read. Asked only of a manifest that can be
// read as one.
std::vector<UnlistedLoadable> unlisted_loadable_files(const std::string& root,
                                                      const std::vector<ManifestEntry>& entries);
