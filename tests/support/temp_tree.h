// Scratch directory trees for tests, the same on both builds.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>

#include "platform/wide_string.h"

typedef std::basic_string<qd_wchar> WideString;

// The tests' own conversions between UTF-8 and UTF-16, independent of the
// system's (MultiByteToWideChar, the layer's encoder) on purpose: they write
// the fixtures and read the answers of the code under test. They decode
// leniently and refuse nothing; the system's strictness is tested against
// tables of bytes, never through these.
WideString to_wide(const std::string& utf8);
std::string from_wide(const qd_wchar* wide);

// A fresh directory under the system's temporary directory, removed with
// everything in it (links are removed, never followed) when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path as the system's calls take a root: UTF-16, absolute, no
    // trailing separator.
    WideString root() const;
    std::filesystem::path operator/(const std::string& relative) const;

private:
    std::filesystem::path path_;
};

// The UTF-16 form of an absolute path.
WideString wide_path(const std::filesystem::path& path);
// How many directories lie above the absolute path, its volume's root
// included: the ones a verification of it as the root holds as its
// ancestors. Counted from the path's parts, apart from the verification's
// own rule.
size_t ancestor_count(const std::filesystem::path& path);
// A path below base whose Windows form (wide_path) is exactly units long, in
// parts of at most 200 units; nothing is made.
std::filesystem::path path_of_units(const std::filesystem::path& base, size_t units);

// Writes bytes to path, creating its parent directories.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// false (and a reason in why) where the platform or its emulation cannot make one.
bool make_file_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                       std::string* why);
bool make_directory_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                            std::string* why);
// 1 when the file could be deleted (it is then gone), 0 when the system refused.
bool try_delete(const std::filesystem::path& path);
// true when from (a file or directory) could be renamed or moved to to.
bool try_rename(const std::filesystem::path& from, const std::filesystem::path& to);
// true when the file could be opened for writing and one byte appended.
bool try_overwrite(const std::filesystem::path& path);

// True on the Windows build (which runs under Wine here).
bool running_on_windows();
