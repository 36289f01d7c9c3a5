// The fixed table behind the layer's handles (see internal.h). Slots live
// in static storage, so giving out a handle never allocates; free slots form
// a list threaded through next_free.
#include "platform/posix/internal.h"

#include <pthread.h>
#include <unistd.h>

static_assert(sizeof(void*) == 8, "handle values carry a 32-bit generation above the slot");

namespace {

// Above what one verification holds (MAX_PINNED_HANDLES, 16386, asserted in
// verify/verify.h) with room for a few at once.
const uint32_t MAX_LAYER_HANDLES = 65536;

struct Slot {
    QdHandleRecord record;
    uint32_t generation;
    uint32_t next_free; // 1-based index of the next free slot, 0 = none
};

Slot g_slots[MAX_LAYER_HANDLES];
uint32_t g_first_free;  // 1-based; 0 = take g_untouched
uint32_t g_untouched;   // slots at and after this index have never been used
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

uintptr_t encode(uint32_t index, uint32_t generation)
{
    return ((uintptr_t)generation << 32) | ((uintptr_t)(index + 1) << 4);
}

// The slot index of a live handle, or -1. Called with the lock held.
int64_t live_index(HANDLE handle)
{
    uintptr_t value = (uintptr_t)handle;
    if ((value & 0xF) != 0)
        return -1;
    uintptr_t slot = (value & 0xFFFFFFFFu) >> 4;
    if (slot == 0 || slot > MAX_LAYER_HANDLES)
        return -1;
    uint32_t index = (uint32_t)(slot - 1);
    if (index >= g_untouched || g_slots[index].record.kind == QD_HANDLE_FREE ||
        g_slots[index].generation != (uint32_t)(value >> 32))
        return -1;
    return index;
}

} // namespace

HANDLE qd_handle_add(const QdHandleRecord* record)
{
    pthread_mutex_lock(&g_lock);
    uint32_t index;
    if (g_first_free != 0) {
        index = g_first_free - 1;
        g_first_free = g_slots[index].next_free;
    } else if (g_untouched < MAX_LAYER_HANDLES) {
        index = g_untouched++;
        g_slots[index].generation = 1;
    } else {
        pthread_mutex_unlock(&g_lock);
        return qd_fail(ERROR_TOO_MANY_OPEN_FILES, INVALID_HANDLE_VALUE);
    }
    g_slots[index].record = *record;
    g_slots[index].next_free = 0;
    HANDLE handle = (HANDLE)encode(index, g_slots[index].generation);
    pthread_mutex_unlock(&g_lock);
    return handle;
}

QdHandleRecord* qd_handle_find(HANDLE handle, unsigned kinds)
{
    pthread_mutex_lock(&g_lock);
    int64_t index = live_index(handle);
    QdHandleRecord* record = nullptr;
    if (index >= 0 && (kinds & QD_KIND(g_slots[index].record.kind)) != 0)
        record = &g_slots[index].record;
    pthread_mutex_unlock(&g_lock);
    if (record == nullptr)
        return qd_fail<QdHandleRecord*>(ERROR_INVALID_HANDLE);
    return record;
}

int qd_handle_remove(HANDLE handle, unsigned kinds, QdHandleRecord* out)
{
    pthread_mutex_lock(&g_lock);
    int64_t index = live_index(handle);
    if (index < 0 || (kinds & QD_KIND(g_slots[index].record.kind)) == 0) {
        pthread_mutex_unlock(&g_lock);
        return qd_fail(ERROR_INVALID_HANDLE);
    }
    Slot* slot = &g_slots[index];
    *out = slot->record;
    slot->record.kind = QD_HANDLE_FREE;
    // Generation 0 is skipped so that a wrapped counter never matches a
    // value built from a zeroed slot.
    slot->generation = slot->generation + 1 == 0 ? 1 : slot->generation + 1;
    slot->next_free = g_first_free;
    g_first_free = (uint32_t)index + 1;
    pthread_mutex_unlock(&g_lock);
    return 1;
}

void qd_handle_release_resources(QdHandleRecord* record)
{
    if (record->dir != nullptr)
        closedir(record->dir);
    if (record->fd >= 0)
        close(record->fd);
    record->dir = nullptr;
    record->fd = -1;
}
