#include <string.h>

#include "verify/verify_internal.h"

// One heap buffer per level, in three regions: the directory's full path, its
// listing pattern and the relative path of the current entry.
static const size_t REGION_UNITS = PATH_BUFFER_UNITS;
static const size_t SCAN_BUFFER_UNITS = 3 * REGION_UNITS;
// With a backslash, an asterisk and the terminator the pattern then fills at
// most 4095 units.
static const size_t MAX_SCANNED_DIR_UNITS = 4092;

// One bit per manifest slot: set once a file found by the scan has matched
// that entry. Where a directory can hold names that differ in case only (every
// POSIX file system, a case-sensitive directory on Windows), the path
// comparison lets one entry match several files; each entry vouches for one.
struct VouchedEntries {
    uint8_t bits[MAX_MANIFEST_ENTRIES / 8];
};

static int is_dot_entry(const qd_wchar* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

static int is_separator(qd_wchar c)
{
    return c == '/' || c == '\\';
}

static void to_manifest_separators(qd_wchar* path)
{
    for (; *path != 0; path++) {
        if (*path == '\\')
            *path = '/';
    }
}

// 1 when relative names a listed file that no earlier file of the scan matched;
// the entry is then taken.
static int take_entry(const PinnedRelease* record, const qd_wchar* relative,
                      VouchedEntries* vouched)
{
    uint32_t slot = manifest_entry_slot(record, relative);
    if (slot == NO_MANIFEST_ENTRY)
        return 0;
    uint8_t bit = (uint8_t)(1u << (slot % 8));
    if ((vouched->bits[slot / 8] & bit) != 0)
        return 0;
    vouched->bits[slot / 8] |= bit;
    return 1;
}

static int scan_level(const PinnedRelease* record, const qd_wchar* root,
                      const qd_wchar* relative_dir, uint32_t depth, VouchedEntries* vouched);

// Checks one listed entry: 1 when it may stay, 0 when the scan fails on it.
// relative is region 3 of the caller's buffer.
static int entry_may_stay(const PinnedRelease* record, const qd_wchar* root,
                          const qd_wchar* relative_dir, size_t relative_dir_units, uint32_t depth,
                          const WIN32_FIND_DATAW* entry, qd_wchar* relative,
                          VouchedEntries* vouched)
{
    size_t name_units = wide_len(entry->cFileName);
    if (relative_dir_units + name_units > MAX_JOINED_UNITS)
        return 0;
    wide_copy(relative, relative_dir);
    relative[relative_dir_units] = '\\';
    wide_copy(relative + relative_dir_units + 1, entry->cFileName);
    // A link or junction is refused whether or not its name is listed: the
    // scan never follows one, and nothing below the root may be one.
    if ((entry->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return 0;
    to_manifest_separators(relative);
    if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return scan_level(record, root, relative, depth + 1, vouched);
    return take_entry(record, relative, vouched);
}

static int scan_level(const PinnedRelease* record, const qd_wchar* root,
                      const qd_wchar* relative_dir, uint32_t depth, VouchedEntries* vouched)
{
    if (depth > MAX_SCAN_DEPTH)
        return 0;
    qd_wchar* buffer = (qd_wchar*)qd_calloc(SCAN_BUFFER_UNITS, sizeof(qd_wchar));
    if (buffer == NULL)
        return 0;
    qd_wchar* dir_path = buffer;
    qd_wchar* pattern = buffer + REGION_UNITS;
    qd_wchar* relative = buffer + 2 * REGION_UNITS;

    size_t root_units = wide_len(root);
    size_t relative_dir_units = wide_len(relative_dir);
    if (root_units + relative_dir_units > MAX_JOINED_UNITS) {
        qd_free(buffer);
        return 0;
    }
    wide_copy(dir_path, root);
    dir_path[root_units] = '\\';
    wide_copy(dir_path + root_units + 1, relative_dir);
    size_t dir_units = root_units + 1 + relative_dir_units;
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
            !entry_may_stay(record, root, relative_dir, relative_dir_units, depth, &entry,
                            relative, vouched)) {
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

int scanned_dir_stands_alone(const qd_wchar* root, const qd_wchar* relative_dir,
                             uint32_t expected)
{
    size_t root_units = wide_len(root);
    size_t relative_dir_units = wide_len(relative_dir);
    if (root_units + relative_dir_units > MAX_JOINED_UNITS)
        return 0;
    // The last segment is the name looked for; what precedes its separator,
    // if anything, is the parent's relative path.
    const qd_wchar* name = relative_dir;
    for (size_t i = 0; i < relative_dir_units; i++) {
        if (is_separator(relative_dir[i]))
            name = relative_dir + i + 1;
    }
    // The parent's pattern: root, then '\' and the parent's relative path when
    // there is one, then "\*". It is shorter than the scan's own pattern.
    qd_wchar pattern[PATH_BUFFER_UNITS];
    size_t units = root_units;
    memcpy(pattern, root, root_units * sizeof(qd_wchar));
    if (name != relative_dir) {
        size_t parent_units = (size_t)(name - relative_dir) - 1;
        pattern[units++] = '\\';
        memcpy(pattern + units, relative_dir, parent_units * sizeof(qd_wchar));
        units += parent_units;
    }
    pattern[units] = '\\';
    pattern[units + 1] = '*';
    pattern[units + 2] = 0;

    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW(pattern, &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return 0;
    uint32_t same_name = 0;
    int listed;
    for (;;) {
        if (wide_equal_ascii_fold(entry.cFileName, name)) {
            same_name++;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                listed = 0;
                break;
            }
        }
        if (!FindNextFileW(listing, &entry)) {
            listed = GetLastError() == ERROR_NO_MORE_FILES;
            break;
        }
    }
    FindClose(listing);
    return listed && same_name == expected;
}

int scan_tree_complete(const PinnedRelease* record, const qd_wchar* root,
                       const qd_wchar* relative_dir, uint32_t depth)
{
    if (depth > MAX_SCAN_DEPTH)
        return 0;
    // The top is reached by name: a twin beside it would go unscanned, and a
    // link in its place would be listed as the directory it points to.
    if (!scanned_dir_stands_alone(root, relative_dir, 1))
        return 0;
    VouchedEntries vouched;
    memset(&vouched, 0, sizeof vouched);
    return scan_level(record, root, relative_dir, depth, &vouched);
}
