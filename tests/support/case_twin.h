// Names that differ from a neighbour in ASCII case only, the same on both
// builds wherever the file system can hold them.
#pragma once

#include <filesystem>
#include <string>

// Creates dir/name (a file holding contents, or an empty directory) even when
// dir already holds a name that differs in case only. POSIX keeps both; under
// Wine, whose own calls always find the existing name, the twin is made on
// the host beside it, which is what a case-sensitive directory holds. False
// (and a reason in why) where neither is possible (Windows itself).
bool make_case_twin(const std::filesystem::path& dir, const std::string& name, bool directory,
                    const std::string& contents, std::string* why);
