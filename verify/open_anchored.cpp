#include "verify/verify_internal.h"

static const DWORD DIRECTORY_OPEN_FLAGS =
    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
static const DWORD TYPE_ATTRIBUTES = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;

static int is_separator(qd_wchar c)
{
    return c == '/' || c == '\\';
}

// 1 when the opened handle's type attributes are exactly `type`
// (FILE_ATTRIBUTE_DIRECTORY for a directory, none for a file); else 0, with
// the refusal noted for path. The attributes alone: the whole of
// BY_HANDLE_FILE_INFORMATION also asks for the volume's serial number, a
// query of the volume for every file and directory (under Wine a round trip
// to the mount manager in another process, hundreds of microseconds).
static int has_type(Refusal* refusal, HANDLE handle, const qd_wchar* path, DWORD type)
{
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info))
        return note_refusal(refusal, REFUSED_NOT_EXAMINED, path, GetLastError());
    DWORD found = info.FileAttributes & TYPE_ATTRIBUTES;
    if ((found & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return note_refusal(refusal, REFUSED_LINK, path, 0);
    if (found != type)
        return note_refusal(refusal, type != 0 ? REFUSED_NOT_A_DIRECTORY : REFUSED_NOT_A_FILE,
                            path, 0);
    return 1;
}

// Opens, tests and records one directory that the record does not hold yet.
// No delete sharing: while the handle lives the directory cannot be moved,
// removed or swapped for a link.
static int pin_dir(PinnedRelease* record, const qd_wchar* path)
{
    if (record->dir_count >= MAX_PINNED_DIRS)
        return note_refusal(record->refusal, REFUSED_TOO_MANY_DIRECTORIES, path, 0);
    // List access as well as attributes: a handle that asks for neither data
    // nor delete access takes no part in share checks, so its share mode would
    // hold nothing in place.
    HANDLE dir = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                             DIRECTORY_OPEN_FLAGS, NULL);
    if (dir == INVALID_HANDLE_VALUE)
        return note_refusal(record->refusal, REFUSED_NOT_OPENED, path, GetLastError());
    if (!has_type(record->refusal, dir, path, FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(dir);
        return 0;
    }
    qd_wchar* copy = wide_dup(path);
    if (copy == NULL) {
        note_refusal(record->refusal, REFUSED_NO_MEMORY, path, 0);
        CloseHandle(dir);
        return 0;
    }
    append_dir_path(record, copy);
    record->handles[record->handle_count++] = dir;
    return 1;
}

HANDLE open_anchored(PinnedRelease* record, const qd_wchar* root, const qd_wchar* name)
{
    qd_wchar joined[PATH_BUFFER_UNITS];
    if (!wide_join_path(joined, root, name)) {
        note_refusal(record->refusal, REFUSED_JOIN_TOO_LONG, name, 0);
        return INVALID_HANDLE_VALUE;
    }

    // From the backslash after the root on: the root is the first directory
    // handled, and nothing above it is opened or tested. A root that is a bare
    // drive keeps that backslash, so its directory is the drive's root and not
    // the drive's current directory.
    size_t root_units = wide_len(root);
    size_t root_end = wide_is_bare_drive(root) ? root_units + 1 : root_units;
    for (size_t i = root_units; joined[i] != 0; i++) {
        if (!is_separator(joined[i]))
            continue;
        size_t end = i == root_units ? root_end : i;
        qd_wchar kept = joined[end];
        joined[end] = 0;
        int pinned = dir_is_pinned(record, joined, end) || pin_dir(record, joined);
        joined[end] = kept;
        if (!pinned)
            return INVALID_HANDLE_VALUE;
    }

    // Read sharing only: nobody writes, renames or deletes the file while the
    // handle is held.
    HANDLE file = CreateFileW(joined, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        note_refusal(record->refusal, REFUSED_NOT_OPENED, name, GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    if (!has_type(record->refusal, file, name, 0)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}
