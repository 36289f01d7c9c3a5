// Which kind of Windows the Windows build of the tests is running on, and
// what only the host under Wine can make.
#pragma once

#include <filesystem>
#include <string>

// True when the Windows build runs under Wine, which keeps the share modes of
// files and of directories opened with data access (a handle with attribute
// access only takes no part in share checks, there as on Windows) but reports
// no reparse point through a handle. False on the POSIX build.
bool running_under_wine();

// Under Wine, these make dir/name with the host's own system calls: a Wine
// process is a Linux process, and the system call instruction reaches Linux
// unchanged. They make what Wine's calls cannot: a name that differs from a
// neighbour in case only, a name no Windows name maps to, a symbolic link.
// name (and target) are the host's bytes. False, with the reason in why, when
// the call failed or not running under Wine.
bool make_host_file(const std::filesystem::path& dir, const std::string& name,
                    const std::string& contents, std::string* why);
bool make_host_directory(const std::filesystem::path& dir, const std::string& name,
                         std::string* why);
// dir/name becomes a symbolic link to target, taken as the host reads it
// (relative to dir unless it starts with '/').
bool make_host_symlink(const std::filesystem::path& dir, const std::string& name,
                       const std::string& target, std::string* why);
// Removes dir/name on the host: a file or a link (never what it points to),
// or an empty directory. Wine's own calls cannot remove a name no Windows
// name stands for, and the removal of a whole tree would not end on one.
bool remove_host_entry(const std::filesystem::path& dir, const std::string& name,
                       std::string* why);

// Removes dir/name on the host when it goes out of scope: declared after the
// tree it is in, it goes first.
class HostEntry {
public:
    HostEntry(const std::filesystem::path& dir, const std::string& name) : dir_(dir), name_(name) {}
    ~HostEntry();
    HostEntry(const HostEntry&) = delete;
    HostEntry& operator=(const HostEntry&) = delete;

private:
    std::filesystem::path dir_;
    std::string name_;
};

// A drive letter that names a directory for as long as the object lives:
// the link <letter>: in the dosdevices directory of the Wine prefix that the
// test runs in (the WINEPREFIX variable, which Wine passes on to Windows
// programs), made and removed with the host's own system calls. Tests
// run side by side in one prefix: each test that maps a drive uses a letter
// that no other test uses.
class WineDrive {
public:
    WineDrive(char letter, const std::filesystem::path& directory);
    ~WineDrive();
    WineDrive(const WineDrive&) = delete;
    WineDrive& operator=(const WineDrive&) = delete;

    // False when no drive can be mapped here: not under Wine, or the prefix
    // is not known. A test skips then, with why() as its reason.
    bool possible() const { return possible_; }
    // False, with the reason in why(), when the drive was not mapped.
    bool mapped() const { return mapped_; }
    const std::string& why() const { return why_; }

private:
    char letter_;
    std::string link_; // the link's host path
    bool possible_ = false;
    bool mapped_ = false;
    std::string why_;
};

// A share \\qdhost\<share> that names a directory for as long as the object
// lives: Wine finds \\server\share in the prefix's dosdevices/unc/server/share,
// a link made and removed with the host's own calls, as WineDrive makes a
// drive. Each test that maps a share uses a name that no other test uses.
class WineShare {
public:
    WineShare(const std::string& share, const std::filesystem::path& directory);
    ~WineShare();
    WineShare(const WineShare&) = delete;
    WineShare& operator=(const WineShare&) = delete;

    // False, with the reason in why(), when the share was not mapped (and
    // always off Wine).
    bool mapped() const { return !link_.empty(); }
    const std::string& why() const { return why_; }

private:
    std::string link_; // the link's host path
    std::string why_;
};
