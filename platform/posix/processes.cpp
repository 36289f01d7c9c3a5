// CreateProcessW over fork and execve. Everything the child needs is prepared
// before the fork, so the child itself only changes directory, marks every
// descriptor but the standard three close-on-exec, and executes. A pipe that
// closes on exec tells the parent whether the program could be executed.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/errno_to_error.h"
#include "platform/posix/internal.h"
#include "platform/posix/process_command_line.h"
#include "platform/posix/utf16_to_utf8.h"
#include "platform/posix/wide_path_to_utf8.h"

extern char** environ;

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
    if (out == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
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
    if (split == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    size_t count = command_line != nullptr ? qd_split_command_line(command_line, split) : 0;
    launch->argv = (char**)qd_calloc(count + 2, sizeof(char*));
    if (launch->argv == nullptr) {
        qd_free(split);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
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
                SetLastError(ERROR_DIRECTORY);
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
    if (pipe2(report, O_CLOEXEC) != 0) {
        SetLastError(qd_error_from_errno(errno));
        return 0;
    }
    pid_t pid = fork();
    if (pid == 0)
        become_program(launch, report[1]);
    int fork_error = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        SetLastError(fork_error == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : qd_error_from_errno(fork_error));
        return 0;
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
    SetLastError(got == (ssize_t)sizeof failure ? error_of(&failure, launch->path) : ERROR_GEN_FAILURE);
    return 0;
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
    if (application_name == nullptr || startup_info == nullptr || process_information == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (process_attributes != nullptr || thread_attributes != nullptr || inherit_handles ||
        creation_flags != 0 || environment != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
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
        SetLastError(error);
        return FALSE;
    }
    qd_handle_find(process, QD_KIND(QD_HANDLE_PROCESS))->number = pid;
    qd_handle_find(thread, QD_KIND(QD_HANDLE_THREAD))->number = pid;
    process_information->hProcess = process;
    process_information->hThread = thread;
    process_information->dwProcessId = (DWORD)pid;
    process_information->dwThreadId = (DWORD)pid;
    return TRUE;
}
