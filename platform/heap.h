// Heap allocation for the system's own code.
//
// Every allocation of the verification goes through these two calls, so the
// POSIX test build can make any one of them fail on purpose (see
// platform/posix/fault_switch.h) and prove that no path leaks.
#pragma once

#include <stddef.h>

// Zero-filled, like calloc; null when count * size overflows or memory is out.
void* qd_calloc(size_t count, size_t size);
void qd_free(void* block);
