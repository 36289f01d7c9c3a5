#include "verify/pinned_release.h"

// One heap buffer per level, in three regions: the directory's full path, its
// listing pattern and the relative path of the current entry.
static const size_t REGION_UNITS = PATH_BUFFER_UNITS;
static const size_t SCAN_BUFFER_UNITS = 3 * REGION_UNITS;
// With a backslash, an asterisk and the terminator the pattern then fills at
// most 4095 units.
static const size_t MAX_SCANNED_DIR_UNITS = 4092;

static int is_dot_entry(const qd_wchar* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

static void to_manifest_separators(qd_wchar* path)
{
    for (; *path != 0; path++) {
        if (*path == '\\')
            *path = '/';
    }
}

// Checks one listed entry: 1 when it may stay, 0 when the scan fails on it.
// relative is region 3 of the caller's buffer.
static int entry_is_complete(const PinnedRelease* record, const qd_wchar* root,
                             const qd_wchar* relative_dir, size_t d, uint32_t depth,
                             const WIN32_FIND_DATAW* entry, qd_wchar* relative)
{
    size_t e = wide_len(entry->cFileName);
    if (d + e > MAX_JOINED_UNITS)
        return 0;
    wide_copy(relative, relative_dir);
    relative[d] = '\\';
    wide_copy(relative + d + 1, entry->cFileName);
    // A link or junction is refused whether or not its name is listed: the
    // scan never follows one, and nothing below the root may be one.
    if ((entry->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return 0;
    to_manifest_separators(relative);
    if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return scan_tree_complete(record, root, relative, depth + 1);
    return manifest_contains(record, relative);
}

int scan_tree_complete(const PinnedRelease* record, const qd_wchar* root,
                       const qd_wchar* relative_dir, uint32_t depth)
{
    if (depth > MAX_SCAN_DEPTH)
        return 0;
    qd_wchar* buffer = (qd_wchar*)qd_calloc(SCAN_BUFFER_UNITS, sizeof(qd_wchar));
    if (buffer == NULL)
        return 0;
    qd_wchar* dir_path = buffer;
    qd_wchar* pattern = buffer + REGION_UNITS;
    qd_wchar* relative = buffer + 2 * REGION_UNITS;

    size_t r = wide_len(root);
    size_t d = wide_len(relative_dir);
    if (r + d > MAX_JOINED_UNITS) {
        qd_free(buffer);
        return 0;
    }
    wide_copy(dir_path, root);
    dir_path[r] = '\\';
    wide_copy(dir_path + r + 1, relative_dir);
    size_t dir_units = r + 1 + d;
    if (dir_units > MAX_SCANNED_DIR_UNITS) {
        qd_free(buffer);
        return 0;
    }
    wide_copy(pattern, dir_path);
    pattern[dir_units] = '\\';
    pattern[dir_units + 1] = '*';
    pattern[dir_units + 2] = 0;

    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW(pattern, &entry);
    if (listing == INVALID_HANDLE_VALUE) {
        qd_free(buffer);
        return 0;
    }
    int result;
    for (;;) {
        if (!is_dot_entry(entry.cFileName) &&
            !entry_is_complete(record, root, relative_dir, d, depth, &entry, relative)) {
            result = 0;
            break;
        }
        if (!FindNextFileW(listing, &entry)) {
            result = GetLastError() == ERROR_NO_MORE_FILES;
            break;
        }
    }
    FindClose(listing);
    qd_free(buffer);
    return result;
}
