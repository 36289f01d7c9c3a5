// GetFileAttributesW describes the named object itself: a symbolic link is
// reported as the reparse point it is, never as its target.
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>

#include "platform/posix/errno_to_error.h"
#include "platform/posix/fault_hook.h"
#include "platform/posix/file_attributes.h"
#include "platform/posix/wide_path_to_utf8.h"

DWORD GetFileAttributesW(LPCWSTR path)
{
    if (qd_fault_hit(QD_FAULT_GET_FILE_ATTRIBUTES)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_FILE_ATTRIBUTES;
    }
    char utf8[PATH_MAX];
    if (!qd_wide_path_to_utf8(path, utf8, sizeof utf8))
        return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (lstat(utf8, &st) != 0) {
        qd_set_error_for_path(utf8, errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat target;
    int to_dir = S_ISLNK(st.st_mode) && stat(utf8, &target) == 0 && S_ISDIR(target.st_mode);
    return qd_attributes_from_stat(&st, to_dir);
}
