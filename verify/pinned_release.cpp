#include <string.h>

#include "verify/verify_internal.h"

static const PathKey* key_in_front(const qd_wchar* path)
{
    return (const PathKey*)(const void*)path - 1;
}

void path_key_of(const qd_wchar* s, size_t units, PathKey* key)
{
    memset(key, 0, sizeof *key);
    key->units = (uint32_t)units;
    size_t tail = units < PATH_KEY_TAIL_UNITS ? units : PATH_KEY_TAIL_UNITS;
    for (size_t i = 0; i < tail; i++)
        key->tail[i] = (qd_wchar)fold_ascii_letter(s[units - tail + i]);
}

qd_wchar* record_path_alloc(size_t units)
{
    PathKey* block = (PathKey*)qd_calloc(1, sizeof(PathKey) + (units + 1) * sizeof(qd_wchar));
    return block == NULL ? NULL : (qd_wchar*)(void*)(block + 1);
}

void record_path_seal(qd_wchar* path)
{
    path_key_of(path, wide_len(path), (PathKey*)(void*)path - 1);
}

qd_wchar* record_path_dup(const qd_wchar* s)
{
    size_t units = wide_len(s);
    qd_wchar* copy = record_path_alloc(units);
    if (copy == NULL)
        return NULL;
    memcpy(copy, s, units * sizeof(qd_wchar));
    record_path_seal(copy);
    return copy;
}

void record_path_free(qd_wchar* path)
{
    if (path != NULL)
        qd_free((PathKey*)(void*)path - 1);
}

int record_path_equal(const qd_wchar* entry, const PathKey* query_key, const qd_wchar* query)
{
    if (memcmp(key_in_front(entry), query_key, sizeof *query_key) != 0)
        return 0;
    return wide_equal_ascii_fold(entry, query);
}

uint32_t manifest_entry_slot(const PinnedRelease* record, const qd_wchar* path)
{
    if (record->entry_count == 0)
        return NO_MANIFEST_ENTRY;
    PathKey key;
    path_key_of(path, wide_len(path), &key);
    for (uint32_t i = 0; i < record->entry_count; i++) {
        if (record_path_equal(record->entry_paths[i], &key, path))
            return i;
    }
    return NO_MANIFEST_ENTRY;
}

int manifest_contains(const PinnedRelease* record, const qd_wchar* path)
{
    return manifest_entry_slot(record, path) != NO_MANIFEST_ENTRY;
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
