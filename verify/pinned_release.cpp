#include <string.h>

#include "verify/verify_internal.h"

void path_key_of(const qd_wchar* s, size_t units, PathKey* key)
{
    memset(key, 0, sizeof *key);
    key->units = (uint32_t)units;
    size_t tail = units < PATH_KEY_TAIL_UNITS ? units : PATH_KEY_TAIL_UNITS;
    for (size_t i = 0; i < tail; i++)
        key->tail[i] = (qd_wchar)fold_ascii_letter(s[units - tail + i]);
}

void append_entry_path(PinnedRelease* record, qd_wchar* path)
{
    path_key_of(path, wide_len(path), &record->entry_keys[record->entry_count]);
    record->entry_paths[record->entry_count++] = path;
}

void append_dir_path(PinnedRelease* record, qd_wchar* path)
{
    path_key_of(path, wide_len(path), &record->dir_keys[record->dir_count]);
    record->dir_paths[record->dir_count++] = path;
}

void record_path_free(qd_wchar* path)
{
    qd_free(path);
}

static int keys_equal(const PathKey* a, const PathKey* b)
{
    return memcmp(a, b, sizeof *a) == 0;
}

// Every lookup of the record: the first of the count slots, in slot order,
// whose path equals path (units long) under the path comparison, or count.
// The walk reads the keys, side by side, and a path only where its key
// agrees.
static uint32_t first_equal_slot(const PathKey* keys, qd_wchar* const* paths, uint32_t count,
                                 const qd_wchar* path, size_t units)
{
    PathKey key;
    path_key_of(path, units, &key);
    for (uint32_t i = 0; i < count; i++) {
        if (keys_equal(&keys[i], &key) && wide_equal_ascii_fold(paths[i], path))
            return i;
    }
    return count;
}

uint32_t manifest_entry_slot(const PinnedRelease* record, const qd_wchar* path)
{
    if (record->entry_count == 0)
        return NO_MANIFEST_ENTRY;
    uint32_t slot = first_equal_slot(record->entry_keys, record->entry_paths, record->entry_count,
                                     path, wide_len(path));
    return slot < record->entry_count ? slot : NO_MANIFEST_ENTRY;
}

int manifest_contains(const PinnedRelease* record, const qd_wchar* path)
{
    return manifest_entry_slot(record, path) != NO_MANIFEST_ENTRY;
}

int dir_is_pinned(const PinnedRelease* record, const qd_wchar* path, size_t units)
{
    if (record->dir_count == 0)
        return 0;
    return first_equal_slot(record->dir_keys, record->dir_paths, record->dir_count, path, units) <
           record->dir_count;
}

void unpin_release(PinnedRelease* record)
{
    // Every handle goes before any memory, so the pin ends as one step and a
    // handle that fails to close cannot keep the rest from being released.
    for (uint32_t i = 0; i < record->handle_count; i++)
        CloseHandle(record->handles[i]);
    for (uint32_t i = 0; i < record->entry_count; i++)
        record_path_free(record->entry_paths[i]);
    for (uint32_t i = 0; i < record->dir_count; i++)
        record_path_free(record->dir_paths[i]);
    qd_free(record);
}
