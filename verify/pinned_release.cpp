#include "verify/verify_internal.h"

void path_key_of(const qd_wchar* s, size_t units, PathKey* key)
{
    PathKey bits = (PathKey)(units & 0xFFFu);
    size_t tail = units < PATH_KEY_TAIL_UNITS ? units : PATH_KEY_TAIL_UNITS;
    for (size_t i = 0; i < tail; i++)
        bits |= (PathKey)(fold_ascii_letter(s[units - 1 - i]) & 0x7Fu) << (12 + 7 * i);
    *key = bits;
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

// Keys compared a group at a time, with one branch for the group.
static const ptrdiff_t KEY_GROUP = 8;

// 1 when one of the KEY_GROUP keys from at on is key.
static int group_agrees(const PathKey* at, PathKey key)
{
    int agrees = 0;
    for (ptrdiff_t i = 0; i < KEY_GROUP; i++)
        agrees |= at[i] == key;
    return agrees;
}

// Every lookup of the record: the first of the count slots, in slot order,
// whose path equals path (units long) under the path comparison, or count.
// The walk reads the keys, side by side, and a path only where its key
// agrees; past a group of keys none of which agrees in one step.
static uint32_t first_equal_slot(const PathKey* keys, qd_wchar* const* paths, uint32_t count,
                                 const qd_wchar* path, size_t units)
{
    PathKey key;
    path_key_of(path, units, &key);
    // A pointer, not a 32-bit index: the steps of the walk stay plain
    // additions.
    const PathKey* at = keys;
    const PathKey* const end = keys + count;
    for (;;) {
        while (end - at >= KEY_GROUP && !group_agrees(at, key))
            at += KEY_GROUP;
        // The group that holds an agreeing key, or the last few keys.
        const PathKey* group_end = end - at >= KEY_GROUP ? at + KEY_GROUP : end;
        for (; at < group_end; at++) {
            size_t slot = (size_t)(at - keys);
            if (*at == key && wide_equal_ascii_fold(paths[slot], path))
                return (uint32_t)slot;
        }
        if (at == end)
            return count;
    }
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
    for (uint32_t i = 0; i < record->ancestor_count; i++)
        CloseHandle(record->ancestor_handles[i]);
    for (uint32_t i = 0; i < record->entry_count; i++)
        record_path_free(record->entry_paths[i]);
    for (uint32_t i = 0; i < record->dir_count; i++)
        record_path_free(record->dir_paths[i]);
    qd_free(record);
}
