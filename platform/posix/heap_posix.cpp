#include "platform/heap.h"

#include <stdlib.h>

#include "platform/posix/fault_hook.h"

void* qd_calloc(size_t count, size_t size)
{
    if (qd_fault_hit(QD_FAULT_ALLOC))
        return NULL;
    return calloc(count, size);
}

void qd_free(void* block)
{
    free(block);
}
