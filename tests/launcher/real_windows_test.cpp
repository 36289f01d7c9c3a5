// The launcher on what only Windows itself shows: the links NTFS makes (a
// junction needs no administrator, a symbolic link needs developer mode or
// one), a start through a path's extended form ("\\?\"), paths past MAX_PATH
// with the long-path setting off, 8.3 aliases, named streams, a directory
// that NTFS keeps from being renamed, a FAT32 or exFAT volume. Wine shows
// none of these as Windows does (it reports no reparse point, has no path
// limit, makes a named stream a file of its own), so every case skips there.
//
// The trees are made and removed with Win32 calls on extended paths, which
// no length stops; a link is removed itself, never what it names.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "api/launcher_exit_codes.h"
#include "tests/support/case_name.h"
#include "tests/support/installation_builder.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wine_host.h"

namespace {

#define SKIP_UNLESS_REAL_WINDOWS()                                                                 \
    if (running_under_wine())                                                                      \
    GTEST_SKIP() << "real Windows only"

// MAX_PATH: the limit that a default Windows applies to a path in its plain form.
const size_t kPlainPathLimit = 260;

std::wstring extended(const std::wstring& path)
{
    return path.compare(0, 4, L"\\\\?\\") == 0 ? path : L"\\\\?\\" + path;
}

// A release path in the form a Win32 call takes after "\\?\": backslashes.
std::wstring native(const std::string& relative)
{
    std::wstring path = to_wide(relative);
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

std::wstring parent_of(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

// Makes each missing directory of the absolute path, from its volume down.
bool make_directories(const std::wstring& path)
{
    for (size_t i = path.find(L'\\') + 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != L'\\')
            continue;
        if (!CreateDirectoryW(extended(path.substr(0, i)).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return true;
}

// Writes bytes as the whole of path (a file, or a file's named stream).
bool write_whole(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = bytes.empty() || (WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr) &&
                                written == bytes.size());
    return CloseHandle(file) && ok;
}

// Removes path and everything below it. A reparse point is removed as the
// entry it is: RemoveDirectoryW and DeleteFileW remove a link, not its target.
void remove_tree(const std::wstring& path)
{
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW((extended(path) + L"\\*").c_str(), &entry);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring below = path + L"\\" + name;
            bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (directory && !link) {
                remove_tree(below);
            } else if (directory) {
                RemoveDirectoryW(extended(below).c_str());
            } else {
                SetFileAttributesW(extended(below).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(extended(below).c_str());
            }
        } while (FindNextFileW(listing, &entry));
        FindClose(listing);
    }
    RemoveDirectoryW(extended(path).c_str());
}

// A fresh directory under base (an absolute path without a trailing
// backslash), removed with everything in it when the object dies.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::wstring& base)
    {
        static unsigned counter = 0;
        for (;;) {
            std::wstring path = base + L"\\qd-real-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(counter++);
            if (CreateDirectoryW(extended(path).c_str(), nullptr)) {
                path_ = path;
                return;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                return;
        }
    }
    ~ScratchDirectory()
    {
        if (!path_.empty())
            remove_tree(path_);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    bool made() const { return !path_.empty(); }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// The system's temporary directory in its long form (the system may name it
// by 8.3 aliases), without a trailing backslash; "" when there is none.
std::wstring temporary_directory()
{
    wchar_t given[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, given);
    if (length == 0 || length > MAX_PATH)
        return L"";
    std::vector<wchar_t> long_form(32768);
    length = GetLongPathNameW(given, long_form.data(), (DWORD)long_form.size());
    if (length == 0 || length >= long_form.size())
        return L"";
    std::wstring path(long_form.data(), length);
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

// The 8.3 form of an existing path: the path itself where no part has an alias.
std::wstring short_form(const std::wstring& path)
{
    std::vector<wchar_t> out(32768);
    DWORD length = GetShortPathNameW(extended(path).c_str(), out.data(), (DWORD)out.size());
    if (length == 0 || length >= out.size())
        return path;
    std::wstring answer(out.data(), length);
    return answer.compare(0, 4, L"\\\\?\\") == 0 ? answer.substr(4) : answer;
}

// ---- An installation of the built launcher and the core program's stand-in --

struct RealRelease {
    std::unique_ptr<ScratchDirectory> scratch;
    std::wstring root;     // plain and absolute
    std::wstring launcher; // the launcher's path as the case starts it
    std::vector<ReleaseFile> files;
    std::string changed; // the listed file whose changed byte must be refused
};

std::vector<ReleaseFile> launcher_release_files()
{
    std::vector<ReleaseFile> files = standard_release_files();
    for (ReleaseFile& file : files) {
        if (file.path == "Quillarden.exe")
            file.contents = read_file(build_path(QD_LAUNCHER_FILE));
        if (file.path == "QuillardenCore.exe")
            file.contents = read_file(build_path(QD_CORE_STUB_FILE));
    }
    return files;
}

// Each listed file, the manifest of them all and its signature by the test key.
bool write_release(const RealRelease& release)
{
    for (const ReleaseFile& file : release.files) {
        std::wstring path = release.root + L"\\" + native(file.path);
        if (!make_directories(parent_of(path)) || !write_whole(path, file.contents))
            return false;
    }
    std::string manifest = manifest_for(release.files);
    return make_directories(release.root) &&
           write_whole(release.root + L"\\native-integrity.txt", manifest) &&
           write_whole(release.root + L"\\native-integrity.sig",
                       signature_of(manifest, test_release_key_pair()));
}

// One more byte at the end of a listed file.
bool change_a_byte(const RealRelease& release, const std::string& path)
{
    for (const ReleaseFile& file : release.files) {
        if (file.path == path)
            return write_whole(release.root + L"\\" + native(path), file.contents + "!");
    }
    return false;
}

// The launcher's exit code with --verify-only, started as program.
int verify_only(const std::wstring& program)
{
    ProgramRun run;
    run.program = std::filesystem::path(program);
    run.args = {"--verify-only"};
    RunResult result = run_program(run);
    EXPECT_TRUE(result.started) << "error " << GetLastError();
    return result.exit_code;
}

// A scratch directory under base and, in it, the release at "Quillarden
// Trading" (a name with an 8.3 alias where the volume makes them): "" when
// ready, else why the case cannot run here.
std::string place_release(const std::wstring& base, RealRelease* release)
{
    release->scratch.reset(new ScratchDirectory(base));
    if (!release->scratch->made())
        return "no scratch directory can be made in " + from_wide(base.c_str());
    release->root = release->scratch->path() + L"\\Quillarden Trading";
    release->launcher = release->root + L"\\Quillarden.exe";
    release->files = launcher_release_files();
    release->changed = "osterly.json";
    return "";
}

// ---- Intact installations verify; a changed byte is still refused ----------

std::string started_through_extended_path(RealRelease* release)
{
    std::string why = place_release(temporary_directory(), release);
    release->launcher = L"\\\\?\\" + release->launcher;
    return why;
}

std::string root_past_the_limit(RealRelease* release)
{
    std::string why = place_release(temporary_directory(), release);
    if (!why.empty())
        return why;
    std::wstring deep = release->scratch->path();
    while (deep.size() <= kPlainPathLimit)
        deep += L"\\" + std::wstring(50, L'r');
    release->root = deep + L"\\Quillarden Trading";
    // Its plain form is past the limit that CreateProcessW applies to it.
    release->launcher = L"\\\\?\\" + release->root + L"\\Quillarden.exe";
    release->changed = "_brannock/lib/helpers.py";
    return "";
}

std::string listed_file_past_the_limit(RealRelease* release)
{
    std::string why = place_release(temporary_directory(), release);
    if (!why.empty())
        return why;
    std::string path = "_brannock";
    while (release->root.size() + 1 + path.size() <= kPlainPathLimit)
        path += "/" + std::string(40, 'l');
    path += "/deep.py";
    release->files.push_back({path, "print('deep')\n"});
    release->changed = path;
    return "";
}

std::string started_through_the_roots_short_alias(RealRelease* release)
{
    std::string why = place_release(temporary_directory(), release);
    if (!why.empty())
        return why;
    if (!make_directories(release->root))
        return "the root cannot be made";
    std::wstring alias = short_form(release->root);
    if (alias == release->root)
        return "8.3 names are off on the volume of " + from_wide(release->root.c_str());
    release->launcher = alias + L"\\Quillarden.exe";
    return "";
}

std::string listed_names_with_short_aliases(RealRelease* release)
{
    std::string why = place_release(temporary_directory(), release);
    if (!why.empty())
        return why;
    const std::string long_name = "_brannock/runtime support module.py";
    release->files.push_back({long_name, "print('support')\n"});
    release->files.push_back({"Quillarden Settings.json", "{}\n"});
    release->changed = long_name;
    std::wstring probe = release->root + L"\\" + native(long_name);
    if (!make_directories(parent_of(probe)) || !write_whole(probe, ""))
        return "the release cannot be written";
    std::wstring alias = short_form(probe);
    if (alias.substr(alias.find_last_of(L'\\')) == probe.substr(probe.find_last_of(L'\\')))
        return "8.3 names are off on the volume of " + from_wide(probe.c_str());
    return "";
}

std::string on_a_fat_volume(RealRelease* release)
{
    // A drive without a medium asks for one in a window unless told not to.
    DWORD previous_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode);
    std::wstring volume;
    DWORD drives = GetLogicalDrives();
    for (int letter = 0; letter < 26 && volume.empty(); letter++) {
        if ((drives & (1u << letter)) == 0)
            continue;
        std::wstring drive = std::wstring(1, (wchar_t)(L'A' + letter)) + L":\\";
        UINT type = GetDriveTypeW(drive.c_str());
        wchar_t file_system[MAX_PATH + 1] = {};
        if ((type != DRIVE_FIXED && type != DRIVE_REMOVABLE) ||
            !GetVolumeInformationW(drive.c_str(), nullptr, 0, nullptr, nullptr, nullptr, file_system,
                                   MAX_PATH + 1))
            continue;
        std::wstring name = file_system;
        if (name == L"FAT32" || name == L"exFAT" || name == L"FAT")
            volume = drive.substr(0, 2);
    }
    SetThreadErrorMode(previous_mode, nullptr);
    if (volume.empty())
        return "no FAT32 or exFAT volume is mounted";
    return place_release(volume, release);
}

std::string with_zone_identifiers(RealRelease* release)
{
    return place_release(temporary_directory(), release);
}

// What Windows writes to each file it unpacks from a downloaded archive.
const char kZoneIdentifier[] = "[ZoneTransfer]\r\nZoneId=3\r\n";

bool add_zone_identifiers(const RealRelease& release)
{
    std::vector<std::wstring> paths = {release.root + L"\\native-integrity.txt",
                                       release.root + L"\\native-integrity.sig"};
    for (const ReleaseFile& file : release.files)
        paths.push_back(release.root + L"\\" + native(file.path));
    for (const std::wstring& path : paths) {
        if (!write_whole(path + L":Zone.Identifier", kZoneIdentifier))
            return false;
    }
    return true;
}

struct IntactCase {
    const char* name;
    // Fills the release in: "" when ready to be written, else why the case cannot run here.
    std::string (*arrange)(RealRelease* release);
    bool zone_identifiers; // every file of the release carries a Zone.Identifier stream
};

void PrintTo(const IntactCase& c, std::ostream* out)
{
    *out << c.name;
}

const IntactCase kIntactCases[] = {
    // GetModuleFileNameW gives the launcher its path in the form it was started with.
    {"StartedThroughItsExtendedPath", started_through_extended_path, false},
    {"RootPastMaxPathStartedThroughItsExtendedPath", root_past_the_limit, false},
    {"ListedFilePastMaxPath", listed_file_past_the_limit, false},
    {"StartedThroughTheShortAliasOfItsRoot", started_through_the_roots_short_alias, false},
    // The manifest names the long names; a listing gives them, never the aliases.
    {"ListedNamesWithShortAliases", listed_names_with_short_aliases, false},
    // Named streams are not listed and the digest covers a file's main stream alone.
    {"EveryFileWithAZoneIdentifierStream", with_zone_identifiers, true},
    {"OnAFatVolume", on_a_fat_volume, false},
};

class RealWindowsIntactInstallation : public ::testing::TestWithParam<IntactCase> {};

TEST_P(RealWindowsIntactInstallation, VerifiesAndAChangedByteIsRefused)
{
    SKIP_UNLESS_REAL_WINDOWS();
    RealRelease release;
    std::string why = GetParam().arrange(&release);
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(write_release(release));
    if (GetParam().zone_identifiers && !add_zone_identifiers(release))
        GTEST_SKIP() << "the volume of " << from_wide(release.root.c_str()) << " has no named streams";
    EXPECT_EQ(EXIT_VERIFIED_ONLY, verify_only(release.launcher));
    ASSERT_TRUE(change_a_byte(release, release.changed));
    EXPECT_EQ(EXIT_NOT_VERIFIED, verify_only(release.launcher)) << release.changed << " was changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, RealWindowsIntactInstallation, ::testing::ValuesIn(kIntactCases),
                         CaseName());

// ---- Links that NTFS makes ---------------------------------------------------

// The mount-point reparse buffer (MS-FSCC 2.1.2.5): the header that every
// reparse buffer starts with, then the offsets and lengths of the two names
// in bytes, then the names.
struct MountPointHeader {
    uint32_t reparse_tag;
    uint16_t reparse_data_length; // what follows this header's first 8 bytes
    uint16_t reserved;
    uint16_t substitute_name_offset;
    uint16_t substitute_name_length;
    uint16_t print_name_offset;
    uint16_t print_name_length;
};

const size_t kReparseBufferLimit = 16 * 1024; // MAXIMUM_REPARSE_DATA_BUFFER_SIZE

// link becomes a junction to target (both absolute and plain): an empty
// directory that carries a mount point naming target in its NT form.
bool make_junction(const std::wstring& link, const std::wstring& target)
{
    const std::wstring substitute = L"\\??\\" + target;
    // Both names with their terminators.
    const size_t names_bytes = (substitute.size() + 1 + target.size() + 1) * sizeof(wchar_t);
    if (sizeof(MountPointHeader) + names_bytes > kReparseBufferLimit)
        return false;
    std::vector<uint8_t> buffer(sizeof(MountPointHeader) + names_bytes, 0);
    MountPointHeader header = {};
    header.reparse_tag = IO_REPARSE_TAG_MOUNT_POINT;
    header.reparse_data_length = (uint16_t)(8 + names_bytes);
    header.substitute_name_offset = 0;
    header.substitute_name_length = (uint16_t)(substitute.size() * sizeof(wchar_t));
    header.print_name_offset = (uint16_t)((substitute.size() + 1) * sizeof(wchar_t));
    header.print_name_length = (uint16_t)(target.size() * sizeof(wchar_t));
    memcpy(buffer.data(), &header, sizeof header);
    memcpy(buffer.data() + sizeof header, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    memcpy(buffer.data() + sizeof header + header.print_name_offset, target.c_str(),
           (target.size() + 1) * sizeof(wchar_t));
    if (!CreateDirectoryW(extended(link).c_str(), nullptr))
        return false;
    HANDLE directory = CreateFileW(extended(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (directory == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    BOOL set = DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, buffer.data(), (DWORD)buffer.size(),
                               nullptr, 0, &returned, nullptr);
    return CloseHandle(directory) && set;
}

enum LinkKind { JUNCTION, SYMBOLIC_LINK };

struct LinkCase {
    const char* name;
    LinkKind kind;
    const char* entry; // in the root: moved out, and a link to it made in its place
    bool directory;
};

void PrintTo(const LinkCase& c, std::ostream* out)
{
    *out << c.name;
}

const LinkCase kLinkCases[] = {
    {"JunctionForAListedFile", JUNCTION, "osterly.json", false},
    {"JunctionForADirectoryOnTheWay", JUNCTION, "mql5", true},
    {"SymbolicLinkForAListedFile", SYMBOLIC_LINK, "osterly.json", false},
    {"SymbolicLinkForADirectoryOnTheWay", SYMBOLIC_LINK, "mql5", true},
};

class RealWindowsLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RealWindowsLink, InPlaceOfAnEntryIsRefused)
{
    SKIP_UNLESS_REAL_WINDOWS();
    const LinkCase& c = GetParam();
    RealRelease release;
    std::string why = place_release(temporary_directory(), &release);
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(write_release(release));
    ASSERT_EQ(EXIT_VERIFIED_ONLY, verify_only(release.launcher));

    const std::wstring link = release.root + L"\\" + native(c.entry);
    const std::wstring moved_to = release.scratch->path() + L"\\moved";
    const std::wstring moved = moved_to + L"\\" + native(c.entry);
    ASSERT_TRUE(make_directories(moved_to));
    ASSERT_TRUE(MoveFileExW(extended(link).c_str(), extended(moved).c_str(), 0));
    if (c.kind == JUNCTION) {
        // A junction names a directory: for a file, the one it was moved to.
        ASSERT_TRUE(make_junction(link, c.directory ? moved : moved_to)) << "error " << GetLastError();
    } else {
        DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                      (c.directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
        if (!CreateSymbolicLinkW(extended(link).c_str(), moved.c_str(), flags)) {
            DWORD error = GetLastError();
            // Without developer mode or an administrator (and, before Windows 10
            // 1703, where the flag is unknown) no symbolic link is made.
            if (error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_INVALID_PARAMETER)
                GTEST_SKIP() << "a symbolic link needs developer mode or an administrator here "
                             << "(error " << error << ")";
            FAIL() << "no symbolic link made: error " << error;
        }
    }
    DWORD attributes = GetFileAttributesW(extended(link).c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    ASSERT_NE(0u, attributes & FILE_ATTRIBUTE_REPARSE_POINT) << "no link in place of " << c.entry;
    EXPECT_EQ(EXIT_NOT_VERIFIED, verify_only(release.launcher));
}

INSTANTIATE_TEST_SUITE_P(Cases, RealWindowsLink, ::testing::ValuesIn(kLinkCases), CaseName());

// ---- The root's parent while the launcher runs -------------------------------

// Sets a variable of this process (which the launcher and its core program
// inherit) for as long as the object lives.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name)
    {
        EXPECT_TRUE(SetEnvironmentVariableW(name, value.c_str()));
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
};

TEST(RealWindowsRunningLauncher, KeepsTheRootAndItsParentFromBeingRenamed)
{
    SKIP_UNLESS_REAL_WINDOWS();
    RealRelease release;
    std::string why = place_release(temporary_directory(), &release);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::wstring parent = release.scratch->path() + L"\\parent";
    release.root = parent + L"\\Quillarden Trading";
    release.launcher = release.root + L"\\Quillarden.exe";
    ASSERT_TRUE(write_release(release));

    // The core program's stand-in reports, then waits for the file "release".
    const std::wstring report = release.scratch->path() + L"\\report";
    const std::wstring go_on = release.scratch->path() + L"\\release";
    ScopedVariable report_to(L"QD_STUB_REPORT", report);
    ScopedVariable wait_for(L"QD_STUB_WAIT_FOR", go_on);
    ScopedVariable exit_with(L"QD_STUB_EXIT_CODE", L"42");
    std::wstring line = L"\"" + release.launcher + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION launcher = {};
    ASSERT_TRUE(CreateProcessW(release.launcher.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                               release.scratch->path().c_str(), &startup, &launcher))
        << "error " << GetLastError();
    CloseHandle(launcher.hThread);
    // The report is there once the core program runs, the release verified and held.
    while (GetFileAttributesW(report.c_str()) == INVALID_FILE_ATTRIBUTES &&
           WaitForSingleObject(launcher.hProcess, 10) == WAIT_TIMEOUT) {
    }
    bool core_runs = GetFileAttributesW(report.c_str()) != INVALID_FILE_ATTRIBUTES;
    EXPECT_TRUE(core_runs) << "the core program did not start";
    if (core_runs) {
        EXPECT_FALSE(MoveFileExW(extended(parent).c_str(), extended(parent + L".moved").c_str(), 0))
            << "the root's parent was renamed while the launcher ran";
        EXPECT_FALSE(MoveFileExW(extended(release.root).c_str(), extended(parent + L"\\moved").c_str(), 0))
            << "the root was renamed while the launcher ran";
    }
    EXPECT_TRUE(write_whole(go_on, ""));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(launcher.hProcess, INFINITE));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(launcher.hProcess, &code));
    CloseHandle(launcher.hProcess);
    EXPECT_EQ(42u, code);
    // Released with the launcher's end.
    EXPECT_TRUE(MoveFileExW(extended(parent).c_str(), extended(parent + L".moved").c_str(), 0));
}

} // namespace
