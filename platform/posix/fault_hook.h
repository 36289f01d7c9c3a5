// Where the POSIX layer asks whether a test has armed a fault. Without
// QD_FAULT_INJECTION (the deliverables) every question answers "no" at
// compile time and the switch is not linked at all.
#pragma once

#include "platform/posix/fault_switch.h"

#ifdef QD_FAULT_INJECTION
// Counts one call of point; 1 when this call is the armed one.
int qd_fault_hit(QdFaultPoint point);
// The stand-in bcrypt.dll's state as the tests set it.
QdSystemModuleState qd_fault_hash_module_state(const char** missing_entry);
void qd_fault_note_module_load(void);
void qd_fault_note_module_unload(void);
int qd_fault_openat2_missing(void);
// One block handed out by qd_calloc, or one non-null block freed.
void qd_fault_note_alloc(void);
void qd_fault_note_free(void);
#else
static inline int qd_fault_hit(QdFaultPoint) { return 0; }
static inline QdSystemModuleState qd_fault_hash_module_state(const char** missing_entry)
{
    *missing_entry = nullptr;
    return QD_MODULE_PRESENT;
}
static inline void qd_fault_note_module_load(void) {}
static inline void qd_fault_note_module_unload(void) {}
static inline int qd_fault_openat2_missing(void) { return 0; }
static inline void qd_fault_note_alloc(void) {}
static inline void qd_fault_note_free(void) {}
#endif
