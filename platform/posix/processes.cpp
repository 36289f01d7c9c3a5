// Processes: the Windows command line (GetCommandLineW, and the quoting and
// splitting that carry argument vectors through it), CreateProcessW over fork
// and execve, waiting for a started program and its exit code, the
// environment, the program's own path, the DLL directories and the message
// box.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/internal.h"

extern char** environ;

// ---- The command line -----------------------------------------------------
//
// The process's command line as the POSIX start-up step built it
// (platform/posix/entry/); programs without that step have the empty line.

namespace {

WCHAR g_empty_line[1];
LPWSTR g_line = g_empty_line;

} // namespace

void qd_set_command_line(LPWSTR line)
{
    g_line = line != nullptr ? line : g_empty_line;
}

LPWSTR GetCommandLineW(void)
{
    return g_line;
}

namespace {

// Whether the argument must be quoted to come back whole: empty, or holding a
// quote or any code 1..32 (the launcher's own tail rule skips every one of
// those after the program name, so none may start an unquoted argument).
bool needs_quotes(const WCHAR* arg, size_t units)
{
    if (units == 0)
        return true;
    for (size_t i = 0; i < units; i++) {
        if (arg[i] == '"' || (arg[i] >= 1 && arg[i] <= 32))
            return true;
    }
    return false;
}

// Appends arg so that the splitting rules give it back: inside quotes, the
// backslashes before a quote (or before the closing quote) are doubled and
// the quote itself escaped.
WCHAR* append_quoted(WCHAR* out, const WCHAR* arg, size_t units)
{
    *out++ = '"';
    size_t backslashes = 0;
    for (size_t i = 0; i < units; i++) {
        if (arg[i] == '\\') {
            backslashes++;
        } else if (arg[i] == '"') {
            for (size_t k = 0; k < backslashes + 1; k++)
                *out++ = '\\';
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        *out++ = arg[i];
    }
    for (size_t k = 0; k < backslashes; k++)
        *out++ = '\\';
    *out++ = '"';
    return out;
}

WCHAR* append_program_name(WCHAR* out, const WCHAR* name, size_t units)
{
    *out++ = '"';
    for (size_t i = 0; i < units; i++) {
        if (name[i] == '"')
            *out++ = '"';
        *out++ = name[i];
    }
    *out++ = '"';
    return out;
}

// The UTF-16 form of s in a qd_calloc'd buffer, or null with the last error set.
WCHAR* decode_argument(const char* s, size_t* units)
{
    size_t len = strlen(s);
    if (qd_utf8_to_utf16(s, len, nullptr, 0, units) != QD_UTF8_OK)
        return qd_fail<WCHAR*>(ERROR_NO_UNICODE_TRANSLATION);
    WCHAR* wide = (WCHAR*)qd_calloc(*units + 1, sizeof(WCHAR));
    if (wide == nullptr)
        return qd_fail<WCHAR*>(ERROR_NOT_ENOUGH_MEMORY);
    qd_utf8_to_utf16(s, len, wide, *units, units);
    return wide;
}

} // namespace

LPWSTR qd_command_line_from_arguments(int argc, char* const* argv)
{
    // Quoting at most doubles an argument and adds two quotes and a blank.
    size_t capacity = 1;
    for (int i = 0; i < argc; i++) {
        size_t units = 0;
        if (qd_utf8_to_utf16(argv[i], strlen(argv[i]), nullptr, 0, &units) != QD_UTF8_OK)
            return qd_fail<LPWSTR>(ERROR_NO_UNICODE_TRANSLATION);
        capacity += 2 * units + 3;
    }
    LPWSTR line = (LPWSTR)qd_calloc(capacity, sizeof(WCHAR));
    if (line == nullptr)
        return qd_fail<LPWSTR>(ERROR_NOT_ENOUGH_MEMORY);
    WCHAR* out = line;
    for (int i = 0; i < argc; i++) {
        size_t units = 0;
        WCHAR* arg = decode_argument(argv[i], &units);
        if (arg == nullptr) {
            qd_free(line);
            return nullptr;
        }
        if (i == 0) {
            out = append_program_name(out, arg, units);
        } else {
            *out++ = ' ';
            if (needs_quotes(arg, units)) {
                out = append_quoted(out, arg, units);
            } else {
                memcpy(out, arg, units * sizeof(WCHAR));
                out += units;
            }
        }
        qd_free(arg);
    }
    *out = 0;
    return line;
}

namespace {

bool is_separator(WCHAR c)
{
    return c == ' ' || c == '\t';
}

// Skips the program name: quotes toggle, nothing is escaped.
LPCWSTR skip_program_name(LPCWSTR p)
{
    bool quoted = false;
    while (*p != 0 && (quoted || !is_separator(*p))) {
        if (*p == '"')
            quoted = !quoted;
        p++;
    }
    return p;
}

// Reads the argument at p into out (terminated) and returns where it ended.
LPCWSTR read_argument(LPCWSTR p, WCHAR* out, size_t* written)
{
    size_t n = 0;
    bool quoted = false;
    for (;;) {
        size_t backslashes = 0;
        while (*p == '\\') {
            backslashes++;
            p++;
        }
        if (*p == '"') {
            for (size_t i = 0; i < backslashes / 2; i++)
                out[n++] = '\\';
            if (backslashes % 2 == 1) {
                out[n++] = '"';
            } else if (quoted && p[1] == '"') {
                out[n++] = '"';
                p++;
            } else {
                quoted = !quoted;
            }
            p++;
            continue;
        }
        for (size_t i = 0; i < backslashes; i++)
            out[n++] = '\\';
        if (*p == 0 || (!quoted && is_separator(*p)))
            break;
        out[n++] = *p++;
    }
    out[n++] = 0;
    *written = n;
    return p;
}

} // namespace

size_t qd_split_command_line(LPCWSTR line, WCHAR* out)
{
    LPCWSTR p = skip_program_name(line);
    size_t count = 0;
    for (;;) {
        while (is_separator(*p))
            p++;
        if (*p == 0)
            return count;
        size_t written = 0;
        p = read_argument(p, out, &written);
        out += written;
        count++;
    }
}

// ---- CreateProcessW -------------------------------------------------------
//
// Everything the child needs is prepared before the fork, so the child itself
// only changes directory, marks every descriptor but the standard three
// close-on-exec, and executes. A pipe that closes on exec tells the parent
// whether the program could be executed.

namespace {

struct Launch {
    char* path;
    char* directory; // null: the parent's
    char** argv;     // argv[0] is path; null-terminated
    size_t argc;
    int highest_fd;  // for marking descriptors where close_range is missing
};

// What the child writes to the pipe when it cannot become the program.
struct ChildFailure {
    int in_directory; // 1: chdir failed, 0: execve failed
    int error;
};

void release_launch(Launch* launch)
{
    if (launch->argv != nullptr) {
        for (size_t i = 1; i < launch->argc; i++)
            qd_free(launch->argv[i]);
        qd_free(launch->argv);
    }
    qd_free(launch->path);
    qd_free(launch->directory);
}

char* path_to_utf8(LPCWSTR path)
{
    // An unpaired surrogate is refused, a pair takes 4 bytes: 3 per unit is enough.
    size_t size = wide_len(path) * 3 + 1;
    char* out = (char*)qd_calloc(size, 1);
    if (out == nullptr)
        return qd_fail<char*>(ERROR_NOT_ENOUGH_MEMORY);
    if (!qd_wide_path_to_utf8(path, out, size)) {
        qd_free(out);
        return nullptr;
    }
    return out;
}

// argv: the program's path, then the command line's arguments after its
// program name. 0 with the last error set.
int prepare_arguments(LPCWSTR command_line, Launch* launch)
{
    size_t units = command_line != nullptr ? wide_len(command_line) : 0;
    WCHAR* split = (WCHAR*)qd_calloc(units + 1, sizeof(WCHAR));
    if (split == nullptr)
        return qd_fail(ERROR_NOT_ENOUGH_MEMORY);
    size_t count = command_line != nullptr ? qd_split_command_line(command_line, split) : 0;
    launch->argv = (char**)qd_calloc(count + 2, sizeof(char*));
    if (launch->argv == nullptr) {
        qd_free(split);
        return qd_fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    launch->argv[0] = launch->path;
    launch->argc = 1;
    const WCHAR* arg = split;
    for (size_t i = 0; i < count; i++) {
        launch->argv[launch->argc] = qd_utf16_to_utf8_dup(arg);
        if (launch->argv[launch->argc] == nullptr) {
            qd_free(split);
            return 0;
        }
        launch->argc++;
        arg += wide_len(arg) + 1;
    }
    qd_free(split);
    return 1;
}

int prepare(LPCWSTR application_name, LPCWSTR command_line, LPCWSTR current_directory,
            Launch* launch)
{
    launch->path = path_to_utf8(application_name);
    if (launch->path == nullptr)
        return 0;
    if (current_directory != nullptr) {
        launch->directory = path_to_utf8(current_directory);
        if (launch->directory == nullptr) {
            if (GetLastError() != ERROR_NOT_ENOUGH_MEMORY)
                return qd_fail(ERROR_DIRECTORY);
            return 0;
        }
    }
    if (!prepare_arguments(command_line, launch))
        return 0;
    struct rlimit limit;
    launch->highest_fd = 1023;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur <= 0x7fffffff)
        launch->highest_fd = (int)limit.rlim_cur - 1;
    return 1;
}

[[noreturn]] void become_program(const Launch* launch, int report)
{
    ChildFailure failure = {1, 0};
    if (launch->directory != nullptr && chdir(launch->directory) != 0) {
        failure.error = errno;
    } else {
        // Nothing of the parent's but the standard descriptors reaches the program.
        if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd <= launch->highest_fd; fd++)
                fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        execve(launch->path, launch->argv, environ);
        failure.in_directory = 0;
        failure.error = errno;
    }
    ssize_t ignored = write(report, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

DWORD error_of(const ChildFailure* failure, const char* path)
{
    if (failure->in_directory)
        return ERROR_DIRECTORY;
    if (failure->error == ENOEXEC)
        return ERROR_BAD_EXE_FORMAT;
    if (failure->error == ENOENT || failure->error == ENOTDIR)
        return qd_missing_path_error(path);
    return qd_error_from_errno(failure->error);
}

void reap(pid_t pid)
{
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Starts the program; 1 when it runs, 0 with the last error set.
int start(const Launch* launch, pid_t* started)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return qd_fail(qd_error_from_errno(errno));
    pid_t pid = fork();
    if (pid == 0)
        become_program(launch, report[1]);
    int fork_error = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return qd_fail(fork_error == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : qd_error_from_errno(fork_error));
    }
    ChildFailure failure;
    ssize_t got;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == 0) {
        *started = pid;
        return 1;
    }
    reap(pid);
    return qd_fail(got == (ssize_t)sizeof failure ? error_of(&failure, launch->path) : ERROR_GEN_FAILURE);
}

HANDLE add_handle(QdHandleKind kind)
{
    QdHandleRecord record = {};
    record.kind = kind;
    record.fd = -1;
    record.number = -1;
    return qd_handle_add(&record);
}

} // namespace

BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                    LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                    DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                    LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information)
{
    if (application_name == nullptr || startup_info == nullptr || process_information == nullptr)
        return qd_fail(ERROR_INVALID_PARAMETER);
    if (process_attributes != nullptr || thread_attributes != nullptr || inherit_handles ||
        creation_flags != 0 || environment != nullptr)
        return qd_fail(ERROR_NOT_SUPPORTED);
    Launch launch = {};
    if (!prepare(application_name, command_line, current_directory, &launch)) {
        release_launch(&launch);
        return FALSE;
    }
    // Both handles exist before the program does, so a full table never
    // leaves a started program without a handle.
    HANDLE process = add_handle(QD_HANDLE_PROCESS);
    HANDLE thread = process != INVALID_HANDLE_VALUE ? add_handle(QD_HANDLE_THREAD) : INVALID_HANDLE_VALUE;
    pid_t pid = -1;
    int started = thread != INVALID_HANDLE_VALUE && start(&launch, &pid);
    DWORD error = GetLastError();
    release_launch(&launch);
    if (!started) {
        if (thread != INVALID_HANDLE_VALUE)
            CloseHandle(thread);
        if (process != INVALID_HANDLE_VALUE)
            CloseHandle(process);
        return qd_fail(error);
    }
    qd_handle_find(process, QD_KIND(QD_HANDLE_PROCESS))->number = pid;
    qd_handle_find(thread, QD_KIND(QD_HANDLE_THREAD))->number = pid;
    process_information->hProcess = process;
    process_information->hThread = thread;
    process_information->dwProcessId = (DWORD)pid;
    process_information->dwThreadId = (DWORD)pid;
    return TRUE;
}

// ---- Waiting and exit codes -----------------------------------------------
//
// The exit status is collected once and kept in the handle's record: after
// waitpid the process id may belong to another process.

namespace {

// The exit code a program's end gives: its exit status, or 128 plus the
// number of the signal that ended it, as POSIX shells report it.
DWORD exit_code_of(int status)
{
    if (WIFSIGNALED(status))
        return 128u + (DWORD)WTERMSIG(status);
    return (DWORD)WEXITSTATUS(status);
}

// 1 when the process has ended (its code kept), 0 while it runs, -1 on
// failure with the last error set.
int collect(QdHandleRecord* record, bool block)
{
    if ((record->flags & QD_HANDLE_EXITED) != 0)
        return 1;
    int status = 0;
    pid_t got;
    do {
        got = waitpid((pid_t)record->number, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return qd_fail(qd_error_from_errno(errno), -1);
    if (got == 0)
        return 0;
    record->exit_code = exit_code_of(status);
    record->flags |= QD_HANDLE_EXITED;
    return 1;
}

} // namespace

// Process handles only, and only without a time limit or with none at all.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    if (qd_fault_hit(QD_FAULT_WAIT))
        return qd_fail(ERROR_GEN_FAILURE, WAIT_FAILED);
    QdHandleRecord* record = qd_handle_find(object, QD_KIND(QD_HANDLE_PROCESS));
    if (record == nullptr)
        return WAIT_FAILED;
    if (milliseconds != INFINITE && milliseconds != 0)
        return qd_fail(ERROR_NOT_SUPPORTED, WAIT_FAILED);
    int ended = collect(record, milliseconds == INFINITE);
    if (ended < 0)
        return WAIT_FAILED;
    return ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code)
{
    QdHandleRecord* record = qd_handle_find(process, QD_KIND(QD_HANDLE_PROCESS));
    if (record == nullptr)
        return FALSE;
    if (exit_code == nullptr)
        return qd_fail(ERROR_INVALID_PARAMETER);
    int ended = collect(record, false);
    if (ended < 0)
        return FALSE;
    *exit_code = ended ? record->exit_code : STILL_ACTIVE;
    return TRUE;
}

// ---- The environment ------------------------------------------------------

// Over the process's own environment, which programs started later inherit.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value)
{
    if (name == nullptr)
        return qd_fail(ERROR_INVALID_PARAMETER);
    char* utf8_name = qd_utf16_to_utf8_dup(name);
    if (utf8_name == nullptr)
        return FALSE;
    if (utf8_name[0] == 0 || strchr(utf8_name, '=') != nullptr) {
        qd_free(utf8_name);
        return qd_fail(ERROR_INVALID_PARAMETER);
    }
    int result;
    if (value == nullptr) {
        result = unsetenv(utf8_name);
    } else {
        char* utf8_value = qd_utf16_to_utf8_dup(value);
        if (utf8_value == nullptr) {
            qd_free(utf8_name);
            return FALSE;
        }
        result = setenv(utf8_name, utf8_value, 1);
        qd_free(utf8_value);
    }
    qd_free(utf8_name);
    if (result != 0)
        return qd_fail(ERROR_NOT_ENOUGH_MEMORY);
    return TRUE;
}

// ---- The program's path ---------------------------------------------------
//
// GetModuleFileNameW for the running program: the path the system keeps for
// it, in Windows form.

namespace {

// The kernel gives a program's path only when it is shorter than a page.
const size_t MAX_EXE_PATH_BYTES = 4096;

} // namespace

// Only the program itself (module null). As on Windows, a path that does not
// fit is cut to size - 1 units and terminated, the call returns size and sets
// ERROR_INSUFFICIENT_BUFFER. A path that has no faithful Windows form has
// no name to give: one that is not valid UTF-8 fails with
// ERROR_NO_UNICODE_TRANSLATION, one whose names hold a backslash (which the
// Windows form would read as one more separator, naming another directory)
// with ERROR_INVALID_NAME.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    if (module != nullptr)
        return qd_fail(ERROR_MOD_NOT_FOUND);
    char path[MAX_EXE_PATH_BYTES + 1];
    ssize_t bytes = readlink("/proc/self/exe", path, sizeof path);
    if (bytes <= 0 || (size_t)bytes > MAX_EXE_PATH_BYTES)
        return qd_fail(ERROR_FILENAME_EXCED_RANGE);
    WCHAR wide[MAX_EXE_PATH_BYTES + 1];
    size_t units = 0;
    if (qd_utf8_to_utf16(path, (size_t)bytes, wide, MAX_EXE_PATH_BYTES, &units) != QD_UTF8_OK)
        return qd_fail(ERROR_NO_UNICODE_TRANSLATION);
    wide[units] = 0;
    if (!qd_host_path_has_windows_form(wide))
        return qd_fail(ERROR_INVALID_NAME);
    if (size == 0)
        return qd_fail(ERROR_INSUFFICIENT_BUFFER);
    size_t copied = units < size ? units : size - 1;
    for (size_t i = 0; i < copied; i++)
        buffer[i] = wide[i] == '/' ? (WCHAR)'\\' : wide[i];
    buffer[copied] = 0;
    if (copied < units)
        return qd_fail(ERROR_INSUFFICIENT_BUFFER, size);
    return (DWORD)units;
}

// ---- DLL directories ------------------------------------------------------
//
// The layer's LoadLibraryExW never searches the program's directory, the
// current directory or a path, so there is nothing to restrict.
BOOL SetDefaultDllDirectories(DWORD flags)
{
    (void)flags;
    return TRUE;
}

// ---- The message box ------------------------------------------------------
//
// Without a desktop the box becomes one line on standard error,
// "<title>: <text>", and the user is taken to have pressed OK. The stand-in
// for "user32.dll" (modules.cpp) hands it out, as Windows' USER32 does its
// own.

namespace {

int write_all(const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return 0;
        bytes += written;
        length -= (size_t)written;
    }
    return 1;
}

// The line in one buffer, so that it goes out in one write unless the
// system cuts it short. IDOK, or 0 with the last error set.
int write_line(const char* title, const char* body)
{
    size_t title_length = strlen(title);
    size_t body_length = strlen(body);
    size_t length = title_length + 2 + body_length + 1;
    char* line = (char*)qd_calloc(length, 1);
    if (line == nullptr)
        return qd_fail(ERROR_NOT_ENOUGH_MEMORY);
    memcpy(line, title, title_length);
    memcpy(line + title_length, ": ", 2);
    memcpy(line + title_length + 2, body, body_length);
    line[length - 1] = '\n';
    int written = write_all(line, length);
    qd_free(line);
    if (!written)
        return qd_fail(ERROR_WRITE_FAULT);
    return IDOK;
}

} // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    (void)owner;
    (void)type;
    // Windows titles a box without a caption "Error".
    char* title = qd_utf16_to_utf8_dup(caption != nullptr ? caption : QD_W("Error"));
    char* body = qd_utf16_to_utf8_dup(text != nullptr ? text : QD_W(""));
    int result = title != nullptr && body != nullptr ? write_line(title, body) : 0;
    qd_free(title);
    qd_free(body);
    return result;
}
