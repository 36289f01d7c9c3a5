#include "platform/heap.h"

#include <stdlib.h>

void* qd_calloc(size_t count, size_t size)
{
    return calloc(count, size);
}

void qd_free(void* block)
{
    free(block);
}
