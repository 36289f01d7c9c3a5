// The fault switch of a test build without one (Windows): nothing is ever
// armed, fired or counted. tests/support/fault_switch.h tells the cases that
// need the real switch to skip.
#include "tests/support/fault_switch.h"

void qd_fault_arm(QdFaultPoint, unsigned) {}
void qd_fault_arm_from(QdFaultPoint, unsigned) {}
void qd_fault_reset(void) {}
void qd_fault_log_calls(QdCallLogger) {}
unsigned qd_fault_calls(QdFaultPoint) { return 0; }
int qd_fault_fired(void) { return 0; }
void qd_fault_set_hash_module(QdSystemModuleState, const char*) {}
unsigned qd_fault_module_loads(void) { return 0; }
unsigned qd_fault_module_unloads(void) { return 0; }
unsigned qd_fault_hash_fetches(void) { return 0; }
void qd_fault_set_openat2_missing(int) {}
void qd_fault_set_long_paths_disabled(int) {}
void qd_fault_set_statx(QdStatxState) {}
unsigned qd_fault_reads(void) { return 0; }
long qd_fault_live_blocks(void) { return 0; }
void qd_fault_set_attribute_tag_class_missing(int) {}
