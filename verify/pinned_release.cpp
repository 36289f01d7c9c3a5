#include "verify/verify_internal.h"

uint32_t manifest_entry_slot(const PinnedRelease* record, const qd_wchar* path)
{
    for (uint32_t i = 0; i < record->entry_count; i++) {
        if (wide_equal_ascii_fold(record->entry_paths[i], path))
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
    for (uint32_t i = 0; i < record->entry_count; i++)
        qd_free(record->entry_paths[i]);
    for (uint32_t i = 0; i < record->dir_count; i++)
        qd_free(record->dir_paths[i]);
    qd_free(record);
}
