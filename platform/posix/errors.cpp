// The thread's last error, and the Windows errors for what POSIX calls report.
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/posix/internal.h"

// As Windows keeps it: each layer call that fails sets it (through qd_fail);
// a call that succeeds leaves it as it was unless Windows documents otherwise
// for that call.
static thread_local DWORD t_last_error = ERROR_SUCCESS;

DWORD GetLastError(void)
{
    return t_last_error;
}

void SetLastError(DWORD error)
{
    t_last_error = error;
}

DWORD qd_error_from_errno(int e)
{
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EIO:
        return ERROR_READ_FAULT;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    default:
        return ERROR_GEN_FAILURE;
    }
}

DWORD qd_missing_path_error(const char* utf8_path)
{
    char parent[PATH_MAX];
    size_t len = strlen(utf8_path);
    if (len >= sizeof parent)
        return ERROR_PATH_NOT_FOUND;
    memcpy(parent, utf8_path, len + 1);
    char* slash = strrchr(parent, '/');
    if (slash == nullptr) {
        parent[0] = '.';
        parent[1] = 0;
    } else if (slash == parent) {
        parent[1] = 0;
    } else {
        *slash = 0;
    }
    struct stat st;
    if (stat(parent, &st) == 0 && S_ISDIR(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

DWORD qd_path_error(const char* utf8_path, int e)
{
    if (e == ENOENT || e == ENOTDIR)
        return qd_missing_path_error(utf8_path);
    return qd_error_from_errno(e);
}
