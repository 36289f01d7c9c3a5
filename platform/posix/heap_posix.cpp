#include "platform/heap.h"

#include <stdlib.h>

#include "platform/posix/internal.h"

void* qd_calloc(size_t count, size_t size)
{
    if (qd_fault_hit(QD_FAULT_ALLOC))
        return NULL;
    void* block = calloc(count, size);
    if (block != NULL)
        qd_fault_note_alloc();
    return block;
}

void qd_free(void* block)
{
    qd_fault_note_call("qd_free", nullptr);
    if (block != NULL)
        qd_fault_note_free();
    free(block);
}
