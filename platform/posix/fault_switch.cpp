// The test-only fault switch (see fault_switch.h). Counters are atomic so a
// concurrency test may run with the switch linked in; arming and reading are
// meant for one thread at a time.
#include "platform/posix/internal.h"

#include <atomic>

namespace {

std::atomic<unsigned> g_calls[QD_FAULT_POINT_COUNT];
std::atomic<unsigned> g_armed_at[QD_FAULT_POINT_COUNT]; // absolute call number, 0 = none
std::atomic<bool> g_armed_on[QD_FAULT_POINT_COUNT];     // every call after it fails too
std::atomic<int> g_fired;
std::atomic<int> g_module_state{QD_MODULE_PRESENT};
std::atomic<const char*> g_missing_entry{nullptr};
std::atomic<unsigned> g_module_loads;
std::atomic<unsigned> g_module_unloads;
std::atomic<long> g_live_blocks;
std::atomic<unsigned> g_hash_fetches;
std::atomic<int> g_openat2_missing;
std::atomic<int> g_attribute_tag_class_missing;
std::atomic<int> g_long_paths_disabled;
std::atomic<int> g_statx_state{QD_STATX_WHOLE};
std::atomic<unsigned> g_reads;
std::atomic<QdCallLogger> g_logger{nullptr};

// The function of each point as the log names it (null: not logged).
#define QD_FAULT_POINT_FUNCTION(point, function, failure) function,
const char* const POINT_FUNCTIONS[QD_FAULT_POINT_COUNT] = {
    QD_FAULT_POINTS(QD_FAULT_POINT_FUNCTION)};
#undef QD_FAULT_POINT_FUNCTION

} // namespace

void qd_fault_arm(QdFaultPoint point, unsigned nth)
{
    g_armed_on[point] = false;
    g_armed_at[point] = nth == 0 ? 0 : g_calls[point].load() + nth;
}

void qd_fault_arm_from(QdFaultPoint point, unsigned nth)
{
    qd_fault_arm(point, nth);
    g_armed_on[point] = nth != 0;
}

void qd_fault_reset(void)
{
    for (int i = 0; i < QD_FAULT_POINT_COUNT; i++) {
        g_calls[i] = 0;
        g_armed_at[i] = 0;
        g_armed_on[i] = false;
    }
    g_fired = 0;
    g_module_state = QD_MODULE_PRESENT;
    g_missing_entry = nullptr;
    g_module_loads = 0;
    g_module_unloads = 0;
    g_openat2_missing = 0;
    g_attribute_tag_class_missing = 0;
    g_long_paths_disabled = 0;
    g_statx_state = QD_STATX_WHOLE;
    g_reads = 0;
}

unsigned qd_fault_calls(QdFaultPoint point)
{
    return g_calls[point];
}

int qd_fault_fired(void)
{
    return g_fired;
}

void qd_fault_log_calls(QdCallLogger logger)
{
    g_logger = logger;
}

void qd_fault_note_call(const char* function, const qd_wchar* path)
{
    QdCallLogger logger = g_logger;
    if (logger != nullptr)
        logger(function, path);
}

int qd_fault_hit_path(QdFaultPoint point, const qd_wchar* path)
{
    if (POINT_FUNCTIONS[point] != nullptr)
        qd_fault_note_call(POINT_FUNCTIONS[point], path);
    unsigned call = ++g_calls[point];
    unsigned armed = g_armed_at[point];
    if (armed == 0 || call < armed || (call > armed && !g_armed_on[point]))
        return 0;
    g_fired = 1;
    return 1;
}

int qd_fault_hit(QdFaultPoint point)
{
    return qd_fault_hit_path(point, nullptr);
}

void qd_fault_set_hash_module(QdSystemModuleState state, const char* missing_entry)
{
    g_missing_entry = missing_entry;
    g_module_state = state;
}

QdSystemModuleState qd_fault_hash_module_state(const char** missing_entry)
{
    *missing_entry = g_missing_entry;
    return (QdSystemModuleState)g_module_state.load();
}

unsigned qd_fault_module_loads(void)
{
    return g_module_loads;
}

unsigned qd_fault_module_unloads(void)
{
    return g_module_unloads;
}

void qd_fault_note_module_load(void)
{
    ++g_module_loads;
}

void qd_fault_note_module_unload(void)
{
    ++g_module_unloads;
}

unsigned qd_fault_hash_fetches(void)
{
    return g_hash_fetches;
}

void qd_fault_note_hash_fetch(void)
{
    ++g_hash_fetches;
}

void qd_fault_set_openat2_missing(int missing)
{
    g_openat2_missing = missing;
}

int qd_fault_openat2_missing(void)
{
    return g_openat2_missing;
}

void qd_fault_set_attribute_tag_class_missing(int missing)
{
    g_attribute_tag_class_missing = missing;
}

int qd_fault_attribute_tag_class_missing(void)
{
    return g_attribute_tag_class_missing;
}

void qd_fault_set_long_paths_disabled(int disabled)
{
    g_long_paths_disabled = disabled;
}

int qd_fault_long_paths_disabled(void)
{
    return g_long_paths_disabled;
}

void qd_fault_set_statx(QdStatxState state)
{
    g_statx_state = state;
}

QdStatxState qd_fault_statx_state(void)
{
    return (QdStatxState)g_statx_state.load();
}

unsigned qd_fault_reads(void)
{
    return g_reads;
}

void qd_fault_note_read(void)
{
    ++g_reads;
}

long qd_fault_live_blocks(void)
{
    return g_live_blocks;
}

void qd_fault_note_alloc(void)
{
    ++g_live_blocks;
}

void qd_fault_note_free(void)
{
    --g_live_blocks;
}
