// Waiting for a started program and reading its exit code. The exit status is
// collected once and kept in the handle's record: after waitpid the process
// id may belong to another process.
#include <errno.h>
#include <sys/wait.h>

#include "platform/posix/errno_to_error.h"
#include "platform/posix/fault_hook.h"
#include "platform/posix/internal.h"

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
    if (got < 0) {
        SetLastError(qd_error_from_errno(errno));
        return -1;
    }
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
    if (qd_fault_hit(QD_FAULT_WAIT)) {
        SetLastError(ERROR_GEN_FAILURE);
        return WAIT_FAILED;
    }
    QdHandleRecord* record = qd_handle_find(object, QD_KIND(QD_HANDLE_PROCESS));
    if (record == nullptr)
        return WAIT_FAILED;
    if (milliseconds != INFINITE && milliseconds != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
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
    if (exit_code == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int ended = collect(record, false);
    if (ended < 0)
        return FALSE;
    *exit_code = ended ? record->exit_code : STILL_ACTIVE;
    return TRUE;
}
