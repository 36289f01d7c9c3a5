// The test kit's runner, started by run-tests.cmd: runs every test program
// that the kit lists (test-programs.txt beside this program), one after the
// other in this console, each writing GoogleTest's report into results\ next
// to programs\, and tallies the cases of all of them from those reports.
// Skipped cases are counted apart and listed with their reasons; the last
// line is "N passed, N failed". The exit status is 0 only when nothing
// failed: no case, and no program that ended without a whole report or with
// a failing status of its own.
//
// A program of its own rather than a script: a Windows with nothing
// installed has cmd and PowerShell 5.1, Wine has cmd alone, and GoogleTest's
// report wants a reader that cmd cannot be.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "tests/kit/gtest_results.h"

namespace {

std::string utf8(const std::wstring& wide)
{
    if (wide.empty())
        return "";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return "";
    std::string out((size_t)bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &out[0], bytes, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return L"";
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    if (units <= 0)
        return L"";
    std::wstring out((size_t)units, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], units);
    return out;
}

// This program's directory: the kit's programs\.
bool own_directory(std::wstring* directory)
{
    std::vector<wchar_t> path(32768);
    DWORD length = GetModuleFileNameW(nullptr, path.data(), (DWORD)path.size());
    if (length == 0 || length >= path.size())
        return false;
    std::wstring own(path.data(), length);
    size_t separator = own.find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return false;
    *directory = own.substr(0, separator);
    return true;
}

bool read_whole_file(const std::wstring& path, std::string* bytes)
{
    bytes->clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char chunk[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0)
        bytes->append(chunk, got);
    CloseHandle(file);
    return ok;
}

// The names listed one to a line (CR LF or LF), blank lines left out.
std::vector<std::wstring> listed_programs(const std::string& list)
{
    std::vector<std::wstring> names;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string name = list.substr(start, end - start);
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        if (!name.empty())
            names.push_back(wide(name));
        start = end + 1;
    }
    return names;
}

// One argument as the C runtime splits it back out: the kit's arguments
// hold no quote, so only a closing run of backslashes needs doubling.
std::wstring quoted(const std::wstring& argument)
{
    size_t backslashes = 0;
    while (backslashes < argument.size() && argument[argument.size() - 1 - backslashes] == L'\\')
        backslashes++;
    return L"\"" + argument + std::wstring(backslashes, L'\\') + L"\"";
}

// An inheritable copy of one of this process's standard handles, or null.
HANDLE inheritable_copy(DWORD which)
{
    HANDLE original = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (original == nullptr || original == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// Runs the program with its output where this program's goes and waits for
// it: its exit code, or false when it did not start.
bool run_program(const std::wstring& program, std::wstring line, const std::wstring& directory,
                 DWORD* exit_code)
{
    HANDLE input = inheritable_copy(STD_INPUT_HANDLE);
    HANDLE output = inheritable_copy(STD_OUTPUT_HANDLE);
    HANDLE error = inheritable_copy(STD_ERROR_HANDLE);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process = {};
    bool started = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  directory.c_str(), &startup, &process) != FALSE;
    for (HANDLE handle : {input, output, error}) {
        if (handle != nullptr)
            CloseHandle(handle);
    }
    if (!started)
        return false;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, exit_code))
        *exit_code = 0xFFFFFFFFu;
    CloseHandle(process.hProcess);
    return true;
}

struct Listed {
    std::string program;
    std::string name;
    std::string reason;
};

struct Tally {
    unsigned long passed = 0;
    std::vector<Listed> skipped;
    std::vector<Listed> failed;
};

// Runs one test program of the kit and adds what it reports.
void run_test_program(const std::wstring& programs, const std::wstring& results,
                      const std::wstring& name, Tally* tally)
{
    const std::string program_name = utf8(name);
    printf("== %s\n", program_name.c_str());
    fflush(stdout);
    const std::wstring program = programs + L"\\" + name + L".exe";
    const std::wstring report = results + L"\\" + name + L".xml";
    // A report left by an earlier run must not stand for this one.
    if (!DeleteFileW(report.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        tally->failed.push_back({program_name, "", "its report of an earlier run cannot be removed"});
        return;
    }
    std::wstring line = quoted(program) + L" --gtest_brief=1 " + quoted(L"--gtest_output=xml:" + report);
    DWORD exit_code = 0;
    if (!run_program(program, line, programs, &exit_code)) {
        tally->failed.push_back({program_name, "", "did not start (error " + std::to_string(GetLastError()) + ")"});
        return;
    }
    std::string xml;
    std::vector<CaseResult> cases;
    if (!read_whole_file(report, &xml) || !read_gtest_report(xml, &cases)) {
        tally->failed.push_back({program_name, "", "ended with status " + std::to_string(exit_code) +
                                                       " and no whole report"});
        return;
    }
    bool any_failed = false;
    for (const CaseResult& c : cases) {
        if (c.outcome == CASE_PASSED) {
            tally->passed++;
        } else if (c.outcome == CASE_SKIPPED) {
            tally->skipped.push_back({program_name, c.name, c.reason});
        } else {
            tally->failed.push_back({program_name, c.name, c.reason});
            any_failed = true;
        }
    }
    // Past its last case a program can still fail: a check at its exit, a crash.
    if (exit_code != 0 && !any_failed)
        tally->failed.push_back({program_name, "", "ended with status " + std::to_string(exit_code) +
                                                       " though no case failed"});
}

void print_listed(const char* heading, const std::vector<Listed>& entries)
{
    printf("\n%s: %lu\n", heading, (unsigned long)entries.size());
    for (const Listed& entry : entries) {
        if (entry.name.empty())
            printf("  %s: %s\n", entry.program.c_str(), entry.reason.c_str());
        else
            printf("  %s %s: %s\n", entry.program.c_str(), entry.name.c_str(), entry.reason.c_str());
    }
}

} // namespace

int wmain()
{
    Tally tally;
    std::wstring programs;
    std::string list;
    if (!own_directory(&programs) || !read_whole_file(programs + L"\\test-programs.txt", &list)) {
        tally.failed.push_back({"run-tests", "", "cannot read the kit's list of test programs"});
    } else {
        const std::wstring kit = programs.substr(0, programs.find_last_of(L'\\'));
        const std::wstring results = kit + L"\\results";
        const std::vector<std::wstring> names = listed_programs(list);
        if (!CreateDirectoryW(results.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            tally.failed.push_back({"run-tests", "", "cannot make " + utf8(results)});
        else if (names.empty())
            tally.failed.push_back({"run-tests", "", "the kit lists no test program"});
        else
            for (const std::wstring& name : names)
                run_test_program(programs, results, name, &tally);
    }
    print_listed("skipped", tally.skipped);
    print_listed("failed", tally.failed);
    printf("\n%lu skipped\n%lu passed, %lu failed\n", (unsigned long)tally.skipped.size(),
           tally.passed, (unsigned long)tally.failed.size());
    fflush(stdout);
    return tally.failed.empty() ? 0 : 1;
}
