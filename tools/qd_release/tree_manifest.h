// The manifest that 'qd-release manifest' makes of a release tree, made by
// that command's own code for the commands that need it without writing it
// (sign compares it with the manifest it is asked to sign).
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "tools/qd_release/command_line.h"
#include "tools/qd_release/manifest_selection.h"

struct TreeManifest {
    std::string text; // the manifest's bytes, once made
    size_t files = 0;
    std::vector<ManifestProblem> problems;    // every problem the tree is refused for
    std::vector<std::string> unused_patterns; // the excludes that matched nothing
    std::vector<LeftBehind> left_behind;      // listed files usually left by accident
    std::string data_dir_in_other_case; // "Ravelwood" beside no "ravelwood", which POSIX refuses
};

// The manifest of the tree in root (no trailing '/') as 'qd-release
// manifest --exclude ...' with these excludes would write it now, hashing
// with progress at level: true with its text; false with every problem of
// the tree, or with the failure that kept it from looking. Writes and prints
// nothing but the progress; the warnings are the caller's to tell.
bool make_tree_manifest(const std::string& root, const std::vector<std::string>& excludes,
                        OutputLevel level, TreeManifest* made, Failure* failure);

// 'qd-release manifest'; signing_next (release, just before it signs)
// leaves out what it would say of the old signature, which signing replaces.
int write_manifest(const CommandLine& line, bool signing_next);
