#include "tests/support/program_runner.h"

#include <stdio.h>
#include <stdlib.h>

#include "tests/support/temp_tree.h"
#include "tests/support/test_signing.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

int exit_code_of(const fs::path& program, const std::vector<std::string>& args)
{
    ProgramRun run;
    run.program = program;
    run.args = args;
    return run_program(run).exit_code;
}

std::string quote_command_line(const std::string& program, const std::vector<std::string>& args)
{
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) {
        line += ' ';
        bool plain = !arg.empty();
        for (unsigned char c : arg)
            plain = plain && c != '"' && c > 32;
        if (plain) {
            line += arg;
            continue;
        }
        line += '"';
        size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                backslashes++;
                line += c;
                continue;
            }
            if (c == '"')
                line.append(backslashes + 1, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes, '\\');
        line += '"';
    }
    return line;
}

namespace {

std::string unhex(const std::string& digits)
{
    std::vector<uint8_t> bytes = decode_hex(digits);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

StubReport read_stub_report(const fs::path& file)
{
    StubReport report;
    std::error_code error;
    if (!fs::exists(file, error))
        return report;
    report.present = true;
    std::string text = read_file(file);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t blank = line.find(' ');
        std::string key = line.substr(0, blank);
        std::string value = blank == std::string::npos ? "" : unhex(line.substr(blank + 1));
        if (key == "command_line") {
            report.command_line = value;
        } else if (key == "arg") {
            report.args.push_back(value);
        } else if (key == "cwd") {
            report.cwd = value;
        } else if (key == "env") {
            size_t equals = value.find('=');
            report.environment[value.substr(0, equals)] =
                equals == std::string::npos ? "" : value.substr(equals + 1);
        } else if (key == "fd") {
            report.descriptors.push_back(value);
        } else {
            report.probes[key] = value;
        }
    }
    return report;
}

#ifdef _WIN32
fs::path build_path(const std::string& host_path)
{
    fs::path built = !host_path.empty() && host_path[0] == '/'
                         ? fs::u8path("Z:" + host_path).make_preferred()
                         : fs::u8path(host_path).make_preferred();
    // The test program's own path; a kit holds no path longer than this buffer.
    wchar_t own[32768];
    DWORD length = GetModuleFileNameW(nullptr, own, sizeof own / sizeof own[0]);
    if (length == 0 || length >= sizeof own / sizeof own[0])
        return built;
    fs::path beside = fs::path(std::wstring(own, length)).parent_path() / built.filename();
    std::error_code error;
    return fs::is_regular_file(beside, error) ? beside : built;
}

namespace {

std::wstring wide(const std::string& utf8)
{
    WideString w = to_wide(utf8);
    return std::wstring(w.begin(), w.end());
}

std::string narrow(const std::wstring& wide_text)
{
    WideString w(wide_text.begin(), wide_text.end());
    return from_wide(w.c_str());
}

bool same_name(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The test's environment with the run's changes, as a block for CreateProcessW.
std::wstring environment_block(const ProgramRun& run)
{
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != 0; entry += wcslen(entry) + 1)
        entries.push_back(entry);
    FreeEnvironmentStringsW(block);
    for (const auto& change : run.environment) {
        std::wstring name = wide(change.first);
        std::vector<std::wstring> kept;
        for (const std::wstring& entry : entries) {
            size_t equals = entry.find(L'=', 1);
            if (!same_name(entry.substr(0, equals), name))
                kept.push_back(entry);
        }
        if (change.second)
            kept.push_back(name + L"=" + wide(*change.second));
        entries = kept;
    }
    std::wstring out;
    for (const std::wstring& entry : entries)
        out += entry + L'\0';
    out += L'\0';
    return out;
}

} // namespace

RunResult run_program(const ProgramRun& run)
{
    RunResult result;
    std::wstring program = run.program.wstring();
    std::wstring line = wide(run.raw_command_line ? *run.raw_command_line
                                                  : quote_command_line(narrow(program), run.args));
    std::wstring environment = environment_block(run);
    std::wstring directory = run.directory.wstring();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, &environment[0],
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process))
        return result;
    result.started = true;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code))
        result.exit_code = (int)code;
    CloseHandle(process.hProcess);
    return result;
}
#else
fs::path build_path(const std::string& host_path)
{
    return fs::path(host_path);
}

std::vector<std::string> SpawnPlan::environment_of_this_process()
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; variable++)
        variables.push_back(*variable);
    return variables;
}

pid_t spawn_program(const SpawnPlan& plan)
{
    std::vector<std::string> words = plan.argv;
    std::vector<std::string> variables = plan.environment;
    std::vector<char*> argv, envp;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    for (std::string& variable : variables)
        envp.push_back(&variable[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const SpawnOpen& open : plan.opens)
        posix_spawn_file_actions_addopen(&actions, open.fd, open.path.c_str(), open.flags, 0600);
    if (plan.close_others)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!plan.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, plan.directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (plan.new_session)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    int failed = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? child : -1;
}

int wait_for_program(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return status;
}

RunResult run_program(const ProgramRun& run)
{
    RunResult result;
    SpawnPlan plan;
    plan.environment.clear();
    for (const std::string& text : SpawnPlan::environment_of_this_process()) {
        if (run.environment.count(text.substr(0, text.find('='))) == 0)
            plan.environment.push_back(text);
    }
    for (const auto& change : run.environment) {
        if (change.second)
            plan.environment.push_back(change.first + "=" + *change.second);
    }
    plan.argv = run.wrapper;
    plan.argv.push_back(run.program.string());
    plan.argv.insert(plan.argv.end(), run.args.begin(), run.args.end());
    TempDir scratch;
    fs::path errors = scratch / "stderr";
    plan.opens.push_back({2, errors.string(), O_WRONLY | O_CREAT | O_TRUNC});
    plan.close_others = true;
    plan.directory = run.directory;
    pid_t child = spawn_program(plan);
    if (child < 0)
        return result;
    int status = wait_for_program(child);
    result.started = true;
    result.exit_code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    result.error_output = read_file(errors);
    return result;
}
#endif
