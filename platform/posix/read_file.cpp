// Synchronous ReadFile: like Windows on a disk file, it returns fewer bytes
// than asked only at the end of the file, and 0 bytes (successfully) there.
#include <errno.h>
#include <unistd.h>

#include "platform/posix/errno_to_error.h"
#include "platform/posix/fault_hook.h"
#include "platform/posix/internal.h"

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped)
{
    int fail = qd_fault_hit(QD_FAULT_READ_FILE);
    int short_read = qd_fault_hit(QD_FAULT_READ_FILE_SHORT);
    if (read != nullptr)
        *read = 0;
    if (fail) {
        SetLastError(ERROR_READ_FAULT);
        return FALSE;
    }
    if (overlapped != nullptr || read == nullptr || (buffer == nullptr && to_read != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QdHandleRecord* record = qd_handle_find(file, QD_KINDS_OPENED_BY_NAME);
    if (record == nullptr)
        return FALSE;
    if (record->kind != QD_HANDLE_FILE || (record->flags & QD_HANDLE_READABLE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD wanted = short_read ? to_read / 2 : to_read;
    DWORD done = 0;
    while (done < wanted) {
        ssize_t n = ::read(record->fd, (char*)buffer + done, wanted - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *read = done;
            SetLastError(qd_error_from_errno(errno));
            return FALSE;
        }
        if (n == 0)
            break;
        done += (DWORD)n;
    }
    *read = done;
    return TRUE;
}
