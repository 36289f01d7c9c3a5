// Which kind of Windows the Windows build of the tests is running on, and
// what a test can do to the Wine prefix it runs in.
#pragma once

#include <filesystem>
#include <string>

// True when the Windows build runs under Wine, which keeps the share modes of
// files and of directories opened with data access (a handle with attribute
// access only takes no part in share checks, there as on Windows) but reports
// no reparse point through a handle. False on the POSIX build.
bool running_under_wine();

#ifdef _WIN32
// Under Wine: the host path of a Windows path ("" when there is none), and
// what a Windows program cannot do there through Wine's own calls, done by
// the host kernel. Each answers whether it was done.
std::string host_path_of(const std::filesystem::path& path);
bool host_mkdir(const std::string& host_path);
bool host_create_file(const std::string& host_path, const std::string& contents);
bool host_symlink(const std::string& target, const std::string& link);
bool host_unlink(const std::string& host_path);
#endif

// A drive letter that names a directory for as long as the object lives:
// the link <letter>: in the dosdevices directory of the Wine prefix that the
// test runs in (the WINEPREFIX variable, which Wine passes on to Windows
// programs), made and removed by the host (host_symlink, host_unlink). Tests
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
