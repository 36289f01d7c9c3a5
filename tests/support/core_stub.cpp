// The core program's stand-in for the launcher's tests, built as
// QuillardenCore.exe. It writes what it was started with to the file named by
// QD_STUB_REPORT and exits with the code in QD_STUB_EXIT_CODE (default 0).
//
// Report lines are "<key> <value as hex UTF-8>":
//   command_line  the raw command line (Windows)
//   arg           each argument after the program name, in order
//   cwd           the current directory
//   env           each environment entry, NAME=VALUE
//   fd            each open descriptor (POSIX)
//   overwrite, delete  "1" or "0": whether the file named by QD_STUB_PROBE
//                 (relative to the current directory) could be overwritten,
//                 then deleted, while the launcher waits (Windows)
//   move          one "1" or "0" for each directory named in QD_STUB_MOVE
//                 (full paths, separated by '|'): whether it could be renamed
//                 while the launcher waits; one that could is renamed back
//                 (Windows)
// When QD_STUB_WAIT_FOR names a file, the stand-in waits until it exists
// (for five minutes at most) before it exits.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

// Pauses of 10 ms in a wait for QD_STUB_WAIT_FOR: five minutes, the longest
// a test may run. A test that ended without making the file leaves no
// stand-in behind that waits on (and, on POSIX, holds ctest's output open).
const unsigned kLongestWaitPauses = 5 * 60 * 100;

// Its own encoder: the stand-in is a program of its own that links nothing
// of the system or of the tests (program_runner.cpp decodes the report with
// the tests' codec).
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

struct Report {
    std::string text;
    void add(const char* key, const std::string& value) { text += std::string(key) + " " + hex(value) + "\n"; }
};

#ifdef _WIN32
std::string utf8(const wchar_t* wide)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? (size_t)bytes : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], bytes, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::wstring variable(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? value : L"";
}

void wait_for(const std::wstring& path)
{
    for (unsigned pause = 0; pause < kLongestWaitPauses; pause++) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return;
        Sleep(10);
    }
}

bool probe_overwrite(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, "x", 1, &written, nullptr);
    CloseHandle(file);
    return ok && written == 1;
}

std::string moves(const std::wstring& paths)
{
    std::string answers;
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find(L'|', start);
        if (end == std::wstring::npos)
            end = paths.size();
        std::wstring path = paths.substr(start, end - start);
        std::wstring moved = path + L".moved";
        bool renamed = MoveFileExW(path.c_str(), moved.c_str(), 0) != 0;
        if (renamed)
            MoveFileExW(moved.c_str(), path.c_str(), 0);
        answers += renamed ? "1" : "0";
        start = end + 1;
    }
    return answers;
}

void describe(Report* report)
{
    report->add("command_line", utf8(GetCommandLineW()));
    for (int i = 1; i < __argc; i++)
        report->add("arg", utf8(__wargv[i]));
    wchar_t cwd[32768];
    GetCurrentDirectoryW(32768, cwd);
    report->add("cwd", utf8(cwd));
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != 0; entry += wcslen(entry) + 1) {
        // Entries of the drives' current directories ("=C:=...") are no variables.
        if (entry[0] != L'=')
            report->add("env", utf8(entry));
    }
    FreeEnvironmentStringsW(block);
    std::wstring probe = variable(L"QD_STUB_PROBE");
    if (!probe.empty()) {
        report->add("overwrite", probe_overwrite(probe) ? "1" : "0");
        report->add("delete", DeleteFileW(probe.c_str()) ? "1" : "0");
    }
    std::wstring move = variable(L"QD_STUB_MOVE");
    if (!move.empty())
        report->add("move", moves(move));
}

void write_report(const Report& report)
{
    FILE* out = _wfopen(variable(L"QD_STUB_REPORT").c_str(), L"wb");
    if (out != nullptr) {
        fwrite(report.text.data(), 1, report.text.size(), out);
        fclose(out);
    }
}
#else
std::string variable(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

void wait_for(const std::string& path)
{
    for (unsigned pause = 0; pause < kLongestWaitPauses; pause++) {
        if (access(path.c_str(), F_OK) == 0)
            return;
        struct timespec interval = {0, 10 * 1000 * 1000};
        nanosleep(&interval, nullptr);
    }
}

void describe(Report* report, int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
        report->add("arg", argv[i]);
    char cwd[8192];
    report->add("cwd", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
    for (char** entry = environ; *entry != nullptr; entry++)
        report->add("env", *entry);
    DIR* fds = opendir("/proc/self/fd");
    if (fds != nullptr) {
        while (struct dirent* entry = readdir(fds)) {
            if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(fds))
                report->add("fd", entry->d_name);
        }
        closedir(fds);
    }
}

void write_report(const Report& report)
{
    FILE* out = fopen(variable("QD_STUB_REPORT").c_str(), "wb");
    if (out != nullptr) {
        fwrite(report.text.data(), 1, report.text.size(), out);
        fclose(out);
    }
}
#endif

} // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    Report report;
    describe(&report);
    write_report(report);
    std::wstring wait = variable(L"QD_STUB_WAIT_FOR");
    if (!wait.empty())
        wait_for(wait);
    return (int)wcstoul(variable(L"QD_STUB_EXIT_CODE").c_str(), nullptr, 10);
}
#else
int main(int argc, char** argv)
{
    Report report;
    describe(&report, argc, argv);
    write_report(report);
    std::string wait = variable("QD_STUB_WAIT_FOR");
    if (!wait.empty())
        wait_for(wait);
    return (int)strtoul(variable("QD_STUB_EXIT_CODE").c_str(), nullptr, 10);
}
#endif
