// What a handle opened by name tells about its object: fstat works on O_PATH
// descriptors too, and on a link opened itself it describes the link.
#include <errno.h>
#include <sys/stat.h>

#include "platform/posix/errno_to_error.h"
#include "platform/posix/fault_hook.h"
#include "platform/posix/file_attributes.h"
#include "platform/posix/internal.h"

namespace {

// The common start of both calls: the fault point, the output pointer, the
// handle and fstat; 0 with the last error set when any of them fails.
int stat_handle(QdFaultPoint point, HANDLE file, const void* out, struct stat* st,
                int* link_to_dir)
{
    if (qd_fault_hit(point))
        return qd_fail(ERROR_GEN_FAILURE);
    if (out == nullptr)
        return qd_fail(ERROR_INVALID_PARAMETER);
    QdHandleRecord* record = qd_handle_find(file, QD_KINDS_OPENED_BY_NAME);
    if (record == nullptr)
        return 0;
    if (fstat(record->fd, st) != 0)
        return qd_fail(qd_error_from_errno(errno));
    *link_to_dir = (record->flags & QD_HANDLE_LINK_TO_DIR) != 0;
    return 1;
}

} // namespace

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    struct stat st;
    int link_to_dir = 0;
    if (!stat_handle(QD_FAULT_GET_FILE_INFORMATION, file, info, &st, &link_to_dir))
        return FALSE;
    uint64_t size = S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
    uint64_t index = (uint64_t)st.st_ino;
    info->dwFileAttributes = qd_attributes_from_stat(&st, link_to_dir);
    // Linux keeps no creation time here; the change time stands in for it.
    info->ftCreationTime = qd_filetime_from_timespec(&st.st_ctim);
    info->ftLastAccessTime = qd_filetime_from_timespec(&st.st_atim);
    info->ftLastWriteTime = qd_filetime_from_timespec(&st.st_mtim);
    info->dwVolumeSerialNumber = (DWORD)st.st_dev;
    info->nFileSizeHigh = (DWORD)(size >> 32);
    info->nFileSizeLow = (DWORD)(size & 0xFFFFFFFFu);
    info->nNumberOfLinks = (DWORD)st.st_nlink;
    info->nFileIndexHigh = (DWORD)(index >> 32);
    info->nFileIndexLow = (DWORD)(index & 0xFFFFFFFFu);
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
    struct stat st;
    int link_to_dir = 0;
    if (!stat_handle(QD_FAULT_GET_FILE_SIZE, file, size, &st, &link_to_dir))
        return FALSE;
    size->QuadPart = S_ISREG(st.st_mode) ? (LONGLONG)st.st_size : 0;
    return TRUE;
}
