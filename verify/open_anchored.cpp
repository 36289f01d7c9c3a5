#include "verify/verify_internal.h"

static const DWORD DIRECTORY_OPEN_FLAGS =
    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
static const DWORD TYPE_ATTRIBUTES =
    FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

RefusalReason entry_type_refused(DWORD attributes, DWORD type)
{
    DWORD found = attributes & TYPE_ATTRIBUTES;
    if ((found & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return REFUSED_LINK;
    if (found != type)
        return type != 0 ? REFUSED_NOT_A_DIRECTORY : REFUSED_NOT_A_FILE;
    return NOT_REFUSED;
}

RefusalReason pinned_dir_refused(uint32_t dirs_pinned)
{
    return dirs_pinned >= MAX_PINNED_DIRS ? REFUSED_TOO_MANY_DIRECTORIES : NOT_REFUSED;
}

// 1 when the opened handle's type attributes are exactly `type`
// (FILE_ATTRIBUTE_DIRECTORY for a directory, none for a file); else 0, with
// the refusal noted for path. The attributes alone, from the one class that
// every file system answers: FileAttributeTagInfo fails with
// ERROR_INVALID_PARAMETER on FAT32, exFAT and some SMB servers, and the whole
// of BY_HANDLE_FILE_INFORMATION also asks for the volume's serial number, a
// query of the volume for every file and directory (under Wine a round trip
// to the mount manager in another process, hundreds of microseconds).
static int has_type(Refusal* refusal, HANDLE handle, const qd_wchar* path, DWORD type)
{
    FILE_BASIC_INFO info;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
        return note_refusal(refusal, REFUSED_NOT_EXAMINED, path, GetLastError());
    RefusalReason refused = entry_type_refused(info.FileAttributes, type);
    return refused == NOT_REFUSED || note_refusal(refusal, refused, path, 0);
}

// A handle of the directory at path (the root, an ancestor of it or a
// directory below it) that holds it in place: no delete sharing, so while the
// handle lives the directory cannot be moved, removed or swapped for a link.
// List access as well as attributes: a handle that asks for neither data nor
// delete access takes no part in share checks, so its share mode would hold
// nothing in place.
static HANDLE open_directory(const qd_wchar* root, const qd_wchar* path)
{
    qd_wchar system_path[SYSTEM_PATH_UNITS];
    if (wide_system_path(system_path, root, path) == NULL) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(system_path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       DIRECTORY_OPEN_FLAGS, NULL);
}

// Holds the ancestor that ends at end (root[end] is a separator or past it).
static void hold_ancestor(PinnedRelease* record, qd_wchar* root, size_t end)
{
    if (record->ancestor_count >= MAX_ROOT_ANCESTORS)
        return;
    qd_wchar kept = root[end];
    root[end] = 0;
    // The ancestor alone decides its form: it is the same directory in any.
    HANDLE dir = open_directory(root, root);
    root[end] = kept;
    if (dir != INVALID_HANDLE_VALUE)
        record->ancestor_handles[record->ancestor_count++] = dir;
}

// The root's ancestors, from its volume's root down to its parent, held as
// the directories on the way are. The core program reaches its files by full
// paths, and Windows refuses to rename a directory below which files are
// open, but Wine does not: the root's parent could be moved away and another
// tree put in its place while the core program runs. Best effort: an
// ancestor that cannot be opened (no list right, a share that does not allow
// it) is passed over, and nothing is tested or noted, so the verification's
// answers do not change. From the top down, so that each is opened through
// those already held.
static void hold_root_ancestors(PinnedRelease* record, qd_wchar* root, size_t root_units)
{
    // The first ancestor is the root's volume's root directory ("Q:\",
    // "\\server\share\", "\\?\UNC\server\share\", "\" on POSIX); a bare
    // drive has none.
    size_t first_end = wide_volume_root_units(root);
    if (first_end == 0 || first_end >= root_units)
        return;
    hold_ancestor(record, root, first_end);
    for (size_t i = first_end; i < root_units; i++) {
        if (is_path_separator(root[i]) && !is_path_separator(root[i - 1]))
            hold_ancestor(record, root, i);
    }
}

// Opens, tests and records one directory that the record does not hold yet.
static int pin_dir(PinnedRelease* record, const qd_wchar* root, const qd_wchar* path)
{
    RefusalReason refused = pinned_dir_refused(record->dir_count);
    if (refused != NOT_REFUSED)
        return note_refusal(record->refusal, refused, path, 0);
    HANDLE dir = open_directory(root, path);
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
    // handled, and nothing above it is tested (its ancestors are only held,
    // hold_root_ancestors). A root that is a bare drive keeps that backslash,
    // so its directory is the drive's root and not the drive's current
    // directory.
    size_t root_units = wide_len(root);
    size_t root_end = wide_is_bare_drive(root) ? root_units + 1 : root_units;
    for (size_t i = root_units; joined[i] != 0; i++) {
        if (!is_path_separator(joined[i]))
            continue;
        size_t end = i == root_units ? root_end : i;
        qd_wchar kept = joined[end];
        joined[end] = 0;
        int pinned = dir_is_pinned(record, joined, end);
        if (!pinned && i == root_units)
            hold_root_ancestors(record, joined, root_units);
        pinned = pinned || pin_dir(record, root, joined);
        joined[end] = kept;
        if (!pinned)
            return INVALID_HANDLE_VALUE;
    }

    // Read sharing only: nobody writes, renames or deletes the file while the
    // handle is held.
    qd_wchar system_path[SYSTEM_PATH_UNITS];
    wide_system_path(system_path, root, joined);
    HANDLE file = CreateFileW(system_path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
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
