#include "verify/verify_internal.h"

static const DWORD DIRECTORY_OPEN_FLAGS =
    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
static const DWORD TYPE_ATTRIBUTES = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;

static int is_separator(qd_wchar c)
{
    return c == '/' || c == '\\';
}

static int is_pinned_dir(const PinnedRelease* record, const qd_wchar* path, size_t units)
{
    if (record->dir_count == 0)
        return 0;
    PathKey key;
    path_key_of(path, units, &key);
    for (uint32_t i = 0; i < record->dir_count; i++) {
        if (record_path_equal(record->dir_paths[i], &key, path))
            return 1;
    }
    return 0;
}

// Opens, tests and records one directory that the record does not hold yet.
// No delete sharing: while the handle lives the directory cannot be moved,
// removed or swapped for a link.
static int pin_dir(PinnedRelease* record, const qd_wchar* path)
{
    if (record->dir_count >= MAX_PINNED_DIRS)
        return 0;
    // List access as well as attributes: a handle that asks for neither data
    // nor delete access takes no part in share checks, so its share mode would
    // hold nothing in place.
    HANDLE dir = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                             DIRECTORY_OPEN_FLAGS, NULL);
    if (dir == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(dir, &info) ||
        (info.dwFileAttributes & TYPE_ATTRIBUTES) != FILE_ATTRIBUTE_DIRECTORY) {
        CloseHandle(dir);
        return 0;
    }
    qd_wchar* copy = record_path_dup(path);
    if (copy == NULL) {
        CloseHandle(dir);
        return 0;
    }
    record->dir_paths[record->dir_count++] = copy;
    record->handles[record->handle_count++] = dir;
    return 1;
}

HANDLE open_anchored(PinnedRelease* record, const qd_wchar* root, const qd_wchar* name)
{
    size_t r = wide_len(root);
    size_t n = wide_len(name);
    if (r + n > MAX_JOINED_UNITS)
        return INVALID_HANDLE_VALUE;

    qd_wchar joined[PATH_BUFFER_UNITS];
    wide_copy(joined, root);
    joined[r] = '\\';
    wide_copy(joined + r + 1, name);

    // From the backslash after the root on: the root is the first directory
    // handled, and nothing above it is opened or tested. A root that is a bare
    // drive keeps that backslash, so its directory is the drive's root and not
    // the drive's current directory.
    size_t root_end = wide_is_bare_drive(root) ? r + 1 : r;
    for (size_t i = r; joined[i] != 0; i++) {
        if (!is_separator(joined[i]))
            continue;
        size_t end = i == r ? root_end : i;
        qd_wchar kept = joined[end];
        joined[end] = 0;
        int pinned = is_pinned_dir(record, joined, end) || pin_dir(record, joined);
        joined[end] = kept;
        if (!pinned)
            return INVALID_HANDLE_VALUE;
    }

    // Read sharing only: nobody writes, renames or deletes the file while the
    // handle is held.
    HANDLE file = CreateFileW(joined, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & TYPE_ATTRIBUTES) != 0) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}
