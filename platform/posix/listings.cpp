// Directory listings in the manner of FindFirstFileW over "<directory>\*".
//
// "." and ".." come first, as NTFS lists them; readdir's own copies are
// passed over. Each entry is described without following it, so a symbolic
// link or a mount point (files.cpp) shows as the reparse point it is. A name
// without a Windows form (not valid UTF-8, holding a backslash) is shown
// under a stand-in that no valid name equals and no call opens
// (qd_host_name_to_utf16): skipping it would hide a file from whoever checks
// the directory, a rewritten name could equal another file's, and failing
// the listing would fail whoever lists a directory only to look for one name
// in it.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace {

enum : uint16_t { PHASE_DOT, PHASE_DOT_DOT, PHASE_ENTRIES };

// Fills data for the entry name of the listed directory; 0 with the error in
// *error when the entry cannot be reported.
int describe(int dir_fd, const char* name, int follow, WIN32_FIND_DATAW* data, DWORD* error)
{
    size_t units = 0;
    if (qd_host_name_to_utf16(name, strlen(name), data->cFileName, MAX_PATH - 1, &units) !=
        QD_UTF8_OK) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return 0;
    }
    data->cFileName[units] = 0;
    data->cAlternateFileName[0] = 0;

    struct stat st;
    int mount_root = 0;
    if (qd_stat_at(dir_fd, name, follow ? 0 : AT_SYMLINK_NOFOLLOW, &st, &mount_root, nullptr) !=
        0) {
        *error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : qd_error_from_errno(errno);
        return 0;
    }
    // The dots name the listed directory and its parent, never a mount
    // point inside it.
    int mount_point = mount_root && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
    struct stat target;
    int to_dir = S_ISLNK(st.st_mode) && fstatat(dir_fd, name, &target, 0) == 0 &&
                 S_ISDIR(target.st_mode);
    uint64_t size = S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
    data->dwFileAttributes =
        qd_attributes_from_stat(&st, to_dir) | (mount_point ? FILE_ATTRIBUTE_REPARSE_POINT : 0u);
    data->ftCreationTime = qd_filetime_from_timespec(&st.st_ctim);
    data->ftLastAccessTime = qd_filetime_from_timespec(&st.st_atim);
    data->ftLastWriteTime = qd_filetime_from_timespec(&st.st_mtim);
    data->nFileSizeHigh = (DWORD)(size >> 32);
    data->nFileSizeLow = (DWORD)(size & 0xFFFFFFFFu);
    data->dwReserved0 = S_ISLNK(st.st_mode) ? IO_REPARSE_TAG_SYMLINK
                        : mount_point        ? IO_REPARSE_TAG_MOUNT_POINT
                                             : 0;
    data->dwReserved1 = 0;
    return 1;
}

// The listing's next entry into *out; 0 with the last error set at the end
// (ERROR_NO_MORE_FILES) or on a failure, which every later call repeats.
int next_entry(QdHandleRecord* record, WIN32_FIND_DATAW* out)
{
    if ((record->flags & QD_HANDLE_FIND_FAILED) != 0)
        return qd_fail(record->error);
    int dir_fd = dirfd(record->dir);
    WIN32_FIND_DATAW data = {};
    DWORD error = ERROR_SUCCESS;
    int ok;
    if (record->phase == PHASE_DOT) {
        ok = describe(dir_fd, ".", 0, &data, &error);
        record->phase = PHASE_DOT_DOT;
    } else if (record->phase == PHASE_DOT_DOT) {
        ok = describe(dir_fd, "..", 1, &data, &error);
        record->phase = PHASE_ENTRIES;
    } else {
        for (;;) {
            errno = 0;
            struct dirent* entry = readdir(record->dir);
            if (entry == nullptr) {
                error = errno != 0 ? qd_error_from_errno(errno) : ERROR_NO_MORE_FILES;
                ok = 0;
                break;
            }
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                continue;
            ok = describe(dir_fd, entry->d_name, 0, &data, &error);
            // An entry removed since readdir saw it is simply no longer there.
            if (!ok && error == ERROR_FILE_NOT_FOUND)
                continue;
            break;
        }
    }
    if (!ok) {
        record->flags |= QD_HANDLE_FIND_FAILED;
        record->error = error;
        return qd_fail(error);
    }
    *out = data;
    return 1;
}

// The directory of a pattern "<directory>\*" or "<directory>/*" as UTF-8.
int pattern_directory(LPCWSTR pattern, char* out, size_t out_size)
{
    if (pattern == nullptr)
        return qd_fail(ERROR_INVALID_PARAMETER);
    size_t len = 0;
    while (pattern[len] != 0)
        len++;
    if (len < 2 || pattern[len - 1] != '*' || (pattern[len - 2] != '\\' && pattern[len - 2] != '/'))
        return qd_fail(ERROR_NOT_SUPPORTED);
    if (len == 2) {
        out[0] = '/';
        out[1] = 0;
        return 1;
    }
    if (len - 2 >= PATH_MAX)
        return qd_fail(ERROR_FILENAME_EXCED_RANGE);
    WCHAR directory[PATH_MAX];
    memcpy(directory, pattern, (len - 2) * sizeof(WCHAR));
    directory[len - 2] = 0;
    return qd_wide_path_to_utf8(directory, out, out_size);
}

// The error of a failed open of the listed directory that left errno e.
DWORD directory_open_error(const char* directory, int e)
{
    struct stat st;
    if (e == ENOTDIR && stat(directory, &st) == 0 && !S_ISDIR(st.st_mode))
        return ERROR_DIRECTORY;
    if (e == ENOENT || e == ENOTDIR)
        return ERROR_PATH_NOT_FOUND;
    return qd_error_from_errno(e);
}

} // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    DWORD refused = qd_fault_hit_path(QD_FAULT_FIND_FIRST, pattern) ? ERROR_ACCESS_DENIED
                    : data == nullptr                   ? ERROR_INVALID_PARAMETER
                                                        : ERROR_SUCCESS;
    if (refused != ERROR_SUCCESS)
        return qd_fail(refused, INVALID_HANDLE_VALUE);
    char directory[PATH_MAX];
    if (!pattern_directory(pattern, directory, sizeof directory))
        return INVALID_HANDLE_VALUE;
    // O_NONBLOCK: whatever the name turns out to be, opening it never waits.
    // No link is followed on the way, as CreateFileW follows none: a scan
    // that lists a directory by name cannot be raced into listing another.
    int fd = qd_open_without_links(directory, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0)
        return qd_fail(directory_open_error(directory, errno), INVALID_HANDLE_VALUE);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        DWORD error = qd_error_from_errno(errno);
        close(fd);
        return qd_fail(error, INVALID_HANDLE_VALUE);
    }
    QdHandleRecord record = {};
    record.kind = QD_HANDLE_FIND;
    record.fd = -1; // the listing owns its descriptor
    record.dir = dir;
    record.phase = PHASE_DOT;
    WIN32_FIND_DATAW first;
    if (!next_entry(&record, &first)) {
        DWORD error = GetLastError();
        qd_handle_release_resources(&record);
        return qd_fail(error, INVALID_HANDLE_VALUE);
    }
    HANDLE find = qd_handle_add(&record);
    if (find == INVALID_HANDLE_VALUE) {
        qd_handle_release_resources(&record);
        return qd_fail(ERROR_TOO_MANY_OPEN_FILES, INVALID_HANDLE_VALUE);
    }
    *data = first;
    return find;
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data)
{
    if (qd_fault_hit(QD_FAULT_FIND_NEXT))
        return qd_fail(ERROR_GEN_FAILURE);
    if (data == nullptr)
        return qd_fail(ERROR_INVALID_PARAMETER);
    QdHandleRecord* record = qd_handle_find(find, QD_KIND(QD_HANDLE_FIND));
    if (record == nullptr)
        return FALSE;
    return next_entry(record, data);
}

BOOL FindClose(HANDLE find)
{
    qd_fault_note_call("FindClose", nullptr);
    QdHandleRecord record;
    if (!qd_handle_remove(find, QD_KIND(QD_HANDLE_FIND), &record))
        return FALSE;
    qd_handle_release_resources(&record);
    return TRUE;
}
