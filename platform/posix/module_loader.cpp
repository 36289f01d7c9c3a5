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

// The stand-in for bcrypt.dll is the one that tests make absent or short of
// an entry point, and whose loads they count.
SystemModule g_bcrypt;
SystemModule g_user32;

SystemModule* module_named(LPCWSTR name)
{
    if (wide_equal_ascii_fold(name, QD_W("bcrypt.dll")))
        return &g_bcrypt;
    if (wide_equal_ascii_fold(name, QD_W("user32.dll")))
        return &g_user32;
    return nullptr;
}

SystemModule* module_of(HMODULE module)
{
    if (module == (HMODULE)&g_bcrypt)
        return &g_bcrypt;
    if (module == (HMODULE)&g_user32)
        return &g_user32;
    return nullptr;
}

bool is_loaded(const SystemModule* module)
{
    return module != nullptr && __atomic_load_n(&module->loads, __ATOMIC_ACQUIRE) != 0;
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
    SystemModule* module = module_named(name);
    if (flags != LOAD_LIBRARY_SEARCH_SYSTEM32 || module == nullptr)
        return not_found();
    const char* missing_entry;
    if (module == &g_bcrypt && qd_fault_hash_module_state(&missing_entry) == QD_MODULE_ABSENT)
        return not_found();
    __atomic_add_fetch(&module->loads, 1, __ATOMIC_ACQ_REL);
    if (module == &g_bcrypt)
        qd_fault_note_module_load();
    return (HMODULE)module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (qd_fault_hit(QD_FAULT_GET_PROC_ADDRESS))
        return no_procedure();
    SystemModule* loaded = module_of(module);
    if (!is_loaded(loaded)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Values below 0x10000 are ordinals; the stand-ins export by name only.
    if ((uintptr_t)name < 0x10000)
        return no_procedure();
    if (loaded == &g_user32) {
        FARPROC entry = qd_user32_entry_point(name);
        return entry != nullptr ? entry : no_procedure();
    }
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
    SystemModule* loaded = module_of(module);
    if (loaded == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    unsigned loads = __atomic_load_n(&loaded->loads, __ATOMIC_ACQUIRE);
    do {
        if (loads == 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
    } while (!__atomic_compare_exchange_n(&loaded->loads, &loads, loads - 1, false,
                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    if (loaded == &g_bcrypt)
        qd_fault_note_module_unload();
    return TRUE;
}
