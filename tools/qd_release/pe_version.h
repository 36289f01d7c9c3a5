// The strings of a PE file's version resource (VS_VERSIONINFO, resource type
// 16, in the ".rsrc" section): the first name and the first language of that
// type, the first string table of its StringFileInfo.
#pragma once

#include <string>

#include "tools/qd_release/executable_file.h"

struct VersionStrings {
    bool present; // false when the file has no version resource
    std::string product_name;
    std::string file_description;
    std::string file_version;
};

// The strings in UTF-8, with control characters written as \u{XX}. false
// when the resource is there but malformed.
bool read_version_strings(const ExecutableFile& file, VersionStrings* strings, Failure* failure);
