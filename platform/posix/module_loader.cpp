// LoadLibraryExW, GetProcAddress and FreeLibrary over the layer's own system
// modules (system_modules.h). Nothing is ever loaded from a file: with
// LOAD_LIBRARY_SEARCH_SYSTEM32 only the system directory is searched, and the
// layer's system directory holds nothing but its stand-ins, so a DLL placed in
// the program's directory, the current directory or on a search path is
// never found, whatever its name.
#include <stdint.h>
#include <string.h>

#include "platform/posix/fault_hook.h"
#include "platform/posix/system_modules.h"

namespace {

struct SystemModule {
    unsigned loads; // LoadLibraryExW calls not yet matched by FreeLibrary
};

SystemModule g_bcrypt;

bool is_loaded_module(HMODULE module)
{
    return module == (HMODULE)&g_bcrypt && __atomic_load_n(&g_bcrypt.loads, __ATOMIC_ACQUIRE) != 0;
}

HMODULE not_found(void)
{
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC no_procedure(void)
{
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

} // namespace

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE reserved, DWORD flags)
{
    if (qd_fault_hit(QD_FAULT_LOAD_LIBRARY))
        return not_found();
    if (name == nullptr || reserved != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Any other search would reach places the layer never loads from.
    if (flags != LOAD_LIBRARY_SEARCH_SYSTEM32 || !wide_equal_ascii_fold(name, QD_W("bcrypt.dll")))
        return not_found();
    const char* missing_entry;
    if (qd_fault_hash_module_state(&missing_entry) == QD_MODULE_ABSENT)
        return not_found();
    __atomic_add_fetch(&g_bcrypt.loads, 1, __ATOMIC_ACQ_REL);
    qd_fault_note_module_load();
    return (HMODULE)&g_bcrypt;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (qd_fault_hit(QD_FAULT_GET_PROC_ADDRESS))
        return no_procedure();
    if (!is_loaded_module(module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Values below 0x10000 are ordinals; the stand-ins export by name only.
    if ((uintptr_t)name < 0x10000)
        return no_procedure();
    const char* missing_entry;
    if (qd_fault_hash_module_state(&missing_entry) == QD_MODULE_LACKS_ENTRY &&
        missing_entry != nullptr && strcmp(name, missing_entry) == 0)
        return no_procedure();
    FARPROC entry = qd_bcrypt_entry_point(name);
    if (entry == nullptr)
        return no_procedure();
    return entry;
}

BOOL FreeLibrary(HMODULE module)
{
    if (module != (HMODULE)&g_bcrypt) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    unsigned loads = __atomic_load_n(&g_bcrypt.loads, __ATOMIC_ACQUIRE);
    do {
        if (loads == 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
    } while (!__atomic_compare_exchange_n(&g_bcrypt.loads, &loads, loads - 1, false,
                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    qd_fault_note_module_unload();
    return TRUE;
}
