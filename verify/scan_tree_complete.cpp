#include <string.h>

#include "verify/verify_internal.h"

// One heap buffer per level, in four regions: the directory's full path, its
// listing pattern, the relative path of the current entry and the pattern as
// the file system is given it (wide_system_path). Every region
// is written by wide_join_path, so the pattern's join bounds the directory's
// full path to MAX_JOINED_UNITS - 1 units: with "\*" and the terminator the
// pattern then fills at most 4095.
static const size_t REGION_UNITS = PATH_BUFFER_UNITS;
static const size_t SCAN_BUFFER_UNITS = 3 * REGION_UNITS + SYSTEM_PATH_UNITS;
static const qd_wchar LISTING_PATTERN[] = QD_W("*");

// One bit per manifest slot: set once a file found by the scan has matched
// that entry. Where a directory can hold names that differ in case only (every
// POSIX file system, a case-sensitive directory on Windows), the path
// comparison lets one entry match several files; each entry vouches for one.
struct VouchedEntries {
    uint8_t bits[MAX_MANIFEST_ENTRIES / 8];
};

RefusalReason scan_depth_refused(uint32_t depth)
{
    return depth > MAX_SCAN_DEPTH ? REFUSED_SCAN_TOO_DEEP : NOT_REFUSED;
}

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

// 1 when relative names a listed file that no earlier file of the scan matched;
// the entry is then taken.
static int take_entry(const PinnedRelease* record, const qd_wchar* relative,
                      VouchedEntries* vouched)
{
    uint32_t slot = manifest_entry_slot(record, relative);
    if (slot == NO_MANIFEST_ENTRY)
        return note_refusal(record->refusal, REFUSED_UNLISTED_FILE, relative, 0);
    uint8_t bit = (uint8_t)(1u << (slot % 8));
    if ((vouched->bits[slot / 8] & bit) != 0)
        return note_refusal(record->refusal, REFUSED_FILE_VOUCHED_FOR, relative, 0);
    vouched->bits[slot / 8] |= bit;
    return 1;
}

static int scan_level(const PinnedRelease* record, const qd_wchar* root,
                      const qd_wchar* relative_dir, uint32_t depth, VouchedEntries* vouched);

// Checks one listed entry: 1 when it may stay, 0 when the scan fails on it.
// relative is region 3 of the caller's buffer.
static int entry_may_stay(const PinnedRelease* record, const qd_wchar* root,
                          const qd_wchar* relative_dir, uint32_t depth,
                          const WIN32_FIND_DATAW* entry, qd_wchar* relative,
                          VouchedEntries* vouched)
{
    if (!wide_join_path(relative, relative_dir, entry->cFileName))
        return note_refusal(record->refusal, REFUSED_JOIN_TOO_LONG, relative_dir, 0);
    to_manifest_separators(relative);
    // A link or junction is refused whether or not its name is listed: the
    // scan never follows one, and nothing below the root may be one.
    if ((entry->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return note_refusal(record->refusal, REFUSED_LINK, relative, 0);
    if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return scan_level(record, root, relative, depth + 1, vouched);
    return take_entry(record, relative, vouched);
}

// One directory level: its own buffer and listing, released at its one exit.
static int scan_level(const PinnedRelease* record, const qd_wchar* root,
                      const qd_wchar* relative_dir, uint32_t depth, VouchedEntries* vouched)
{
    RefusalReason too_deep = scan_depth_refused(depth);
    if (too_deep != NOT_REFUSED)
        return note_refusal(record->refusal, too_deep, relative_dir, 0);
    qd_wchar* buffer = (qd_wchar*)qd_calloc(SCAN_BUFFER_UNITS, sizeof(qd_wchar));
    if (buffer == NULL)
        return note_refusal(record->refusal, REFUSED_NO_MEMORY, relative_dir, 0);
    qd_wchar* dir_path = buffer;
    qd_wchar* pattern = buffer + REGION_UNITS;
    qd_wchar* relative = buffer + 2 * REGION_UNITS;
    qd_wchar* system_pattern = buffer + 3 * REGION_UNITS;

    int complete = wide_join_path(dir_path, root, relative_dir) &&
                   wide_join_path(pattern, dir_path, LISTING_PATTERN);
    if (!complete)
        note_refusal(record->refusal, REFUSED_JOIN_TOO_LONG, relative_dir, 0);
    WIN32_FIND_DATAW entry;
    HANDLE listing = complete ? FindFirstFileW(wide_system_path(system_pattern, root, pattern), &entry)
                              : INVALID_HANDLE_VALUE;
    if (complete && listing == INVALID_HANDLE_VALUE)
        complete = note_refusal(record->refusal, REFUSED_NOT_LISTED, dir_path, GetLastError());
    // An observer has the listing go on past an entry that may not stay
    // (verify.h).
    int every_entry_stays = 1;
    while (complete) {
        if (!is_dot_entry(entry.cFileName) &&
            !entry_may_stay(record, root, relative_dir, depth, &entry, relative, vouched)) {
            if (!pass_over_refusal(record, root)) {
                complete = 0;
                break;
            }
            every_entry_stays = 0;
        }
        if (!FindNextFileW(listing, &entry)) {
            DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_FILES)
                complete = note_refusal(record->refusal, REFUSED_NOT_LISTED, dir_path, error);
            break;
        }
    }
    if (listing != INVALID_HANDLE_VALUE)
        FindClose(listing);
    qd_free(buffer);
    return complete && every_entry_stays;
}

int scanned_dir_stands_alone(const PinnedRelease* record, const qd_wchar* root,
                             const qd_wchar* relative_dir, uint32_t expected)
{
    // The parent's full path: the directory's, cut at its last separator
    // after the root. The name looked for is what follows that separator.
    qd_wchar parent[PATH_BUFFER_UNITS];
    if (!wide_join_path(parent, root, relative_dir))
        return note_refusal(record->refusal, REFUSED_JOIN_TOO_LONG, relative_dir, 0);
    size_t root_units = wide_len(root);
    size_t cut = root_units;
    for (size_t i = root_units; parent[i] != 0; i++) {
        if (is_path_separator(parent[i]))
            cut = i;
    }
    const qd_wchar* name = relative_dir + (cut - root_units);
    parent[cut] = 0;
    qd_wchar pattern[PATH_BUFFER_UNITS];
    if (!wide_join_path(pattern, parent, LISTING_PATTERN))
        return note_refusal(record->refusal, REFUSED_JOIN_TOO_LONG, relative_dir, 0);

    qd_wchar system_pattern[SYSTEM_PATH_UNITS];
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW(wide_system_path(system_pattern, root, pattern), &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return note_refusal(record->refusal, REFUSED_NOT_LISTED, parent, GetLastError());
    uint32_t same_name = 0;
    int listed;
    for (;;) {
        if (wide_equal_ascii_fold(entry.cFileName, name)) {
            same_name++;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                listed = note_refusal(record->refusal, REFUSED_LINK, relative_dir, 0);
                break;
            }
        }
        if (!FindNextFileW(listing, &entry)) {
            DWORD error = GetLastError();
            listed = error == ERROR_NO_MORE_FILES ||
                     note_refusal(record->refusal, REFUSED_NOT_LISTED, parent, error);
            break;
        }
    }
    FindClose(listing);
    if (!listed || same_name == expected)
        return listed;
    if (same_name == 0)
        return note_refusal(record->refusal, REFUSED_SCANNED_DIR_MISSING, relative_dir, 0);
    return note_refusal(record->refusal,
                        expected == 0 ? REFUSED_DATA_DIR_IN_OTHER_CASE : REFUSED_SCANNED_DIR_TWIN,
                        relative_dir, 0);
}

int scan_tree_complete(const PinnedRelease* record, const qd_wchar* root,
                       const qd_wchar* relative_dir)
{
    VouchedEntries vouched;
    memset(&vouched, 0, sizeof vouched);
    // The top is reached by name: a twin beside it would go unscanned, and a
    // link in its place would be listed as the directory it points to.
    return scanned_dir_stands_alone(record, root, relative_dir, 1) &&
           scan_level(record, root, relative_dir, 0, &vouched);
}
