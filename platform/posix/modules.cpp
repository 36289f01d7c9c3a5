// LoadLibraryExW, GetProcAddress and FreeLibrary over the layer's own system
// modules, which stand in for Windows DLLs: "bcrypt.dll", the system SHA-256
// provider, "user32.dll", which offers the layer's MessageBoxW, and
// "ntdll.dll", which answers whether long paths are enabled. Nothing
// is ever loaded from a file: with LOAD_LIBRARY_SEARCH_SYSTEM32 only the
// system directory is searched, and the layer's system directory holds
// nothing but its stand-ins, so a DLL placed in the program's directory, the
// current directory or on a search path is never found, whatever its name.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/posix/internal.h"

namespace {

// A function of a stand-in as GetProcAddress hands it out. Through
// void (*)(void), which every function pointer type converts to without a
// cast-function-type warning; callers convert back.
template <typename F> FARPROC as_farproc(F function)
{
    return (FARPROC)(void (*)(void))function;
}

} // namespace

// ---- The stand-in for bcrypt.dll ------------------------------------------
//
// Over OpenSSL's EVP interface so the processor's SHA instructions are used.
// It offers what the system asks of CNG and no more: the "SHA256" algorithm
// of the default provider and plain hashes with provider-allocated objects.
// The functions have internal linkage: like the real module they are reached
// only through GetProcAddress.
//
// A handle is a heap record that starts with a tag; a destroyed record loses
// its tag before it is freed, so using a handle after closing it is refused
// as long as the memory has not been reused.

#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BB)

namespace {

const uint32_t ALGORITHM_TAG = 0x32414853; // "SHA2"
const uint32_t HASH_TAG = 0x48534148;      // "HASH"
const ULONG SHA256_BYTES = 32;

struct Sha256Algorithm {
    uint32_t tag;
};

struct Sha256Hash {
    uint32_t tag;
    int finished;
    EVP_MD_CTX* context;
};

bool is_sha256_id(LPCWSTR id)
{
    static const WCHAR expected[] = BCRYPT_SHA256_ALGORITHM;
    if (id == nullptr)
        return false;
    for (size_t i = 0;; i++) {
        if (id[i] != expected[i])
            return false;
        if (id[i] == 0)
            return true;
    }
}

Sha256Algorithm* as_algorithm(BCRYPT_ALG_HANDLE handle)
{
    Sha256Algorithm* algorithm = (Sha256Algorithm*)handle;
    return algorithm != nullptr && algorithm->tag == ALGORITHM_TAG ? algorithm : nullptr;
}

// A live hash that can still take data.
Sha256Hash* as_open_hash(BCRYPT_HASH_HANDLE handle)
{
    Sha256Hash* hash = (Sha256Hash*)handle;
    return hash != nullptr && hash->tag == HASH_TAG && !hash->finished ? hash : nullptr;
}

// OpenSSL's SHA-256, fetched once per process by the first provider open:
// EVP_sha256() would have every hash look it up again in OpenSSL's store. A
// failed fetch leaves the once object not done, so the next open tries
// again. It is freed at exit before OpenSSL cleans up: OPENSSL_init_crypto
// has registered that clean-up with atexit before free_sha256 is registered,
// and atexit runs its handlers in the reverse order.
EVP_MD* g_sha256;
INIT_ONCE g_sha256_once = INIT_ONCE_STATIC_INIT;

void free_sha256(void)
{
    EVP_MD_free(g_sha256);
    g_sha256 = nullptr;
}

BOOL CALLBACK fetch_sha256(PINIT_ONCE once, PVOID parameter, PVOID* context)
{
    (void)once;
    (void)parameter;
    (void)context;
    if (OPENSSL_init_crypto(0, nullptr) != 1)
        return FALSE;
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    qd_fault_note_hash_fetch();
    if (sha256 == nullptr)
        return FALSE;
    if (atexit(free_sha256) != 0) {
        EVP_MD_free(sha256);
        return FALSE;
    }
    g_sha256 = sha256;
    return TRUE;
}

NTSTATUS WINAPI OpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algorithm_id,
                                      LPCWSTR implementation, ULONG flags)
{
    if (qd_fault_hit(QD_FAULT_HASH_OPEN))
        return STATUS_UNSUCCESSFUL;
    if (algorithm == nullptr || flags != 0)
        return STATUS_INVALID_PARAMETER;
    if (!is_sha256_id(algorithm_id) || implementation != nullptr)
        return STATUS_NOT_FOUND;
    if (!InitOnceExecuteOnce(&g_sha256_once, fetch_sha256, nullptr, nullptr))
        return STATUS_NOT_FOUND;
    Sha256Algorithm* record = (Sha256Algorithm*)qd_calloc(1, sizeof *record);
    if (record == nullptr)
        return STATUS_NO_MEMORY;
    record->tag = ALGORITHM_TAG;
    *algorithm = record;
    return STATUS_SUCCESS;
}

NTSTATUS WINAPI CreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash,
                           PUCHAR hash_object, ULONG hash_object_bytes, PUCHAR secret,
                           ULONG secret_bytes, ULONG flags)
{
    if (qd_fault_hit(QD_FAULT_HASH_CREATE))
        return STATUS_UNSUCCESSFUL;
    if (as_algorithm(algorithm) == nullptr)
        return STATUS_INVALID_HANDLE;
    if (hash == nullptr || flags != 0)
        return STATUS_INVALID_PARAMETER;
    // Caller-supplied hash objects and keyed hashes (HMAC) are not offered.
    if (hash_object != nullptr || hash_object_bytes != 0 || secret != nullptr || secret_bytes != 0)
        return STATUS_NOT_SUPPORTED;
    Sha256Hash* record = (Sha256Hash*)qd_calloc(1, sizeof *record);
    if (record == nullptr)
        return STATUS_NO_MEMORY;
    record->context = EVP_MD_CTX_new();
    if (record->context == nullptr) {
        qd_free(record);
        return STATUS_NO_MEMORY;
    }
    // The provider open that made algorithm fetched g_sha256.
    if (EVP_DigestInit_ex2(record->context, g_sha256, nullptr) != 1) {
        EVP_MD_CTX_free(record->context);
        qd_free(record);
        return STATUS_UNSUCCESSFUL;
    }
    record->tag = HASH_TAG;
    *hash = record;
    return STATUS_SUCCESS;
}

NTSTATUS WINAPI HashData(BCRYPT_HASH_HANDLE handle, PUCHAR input, ULONG input_bytes, ULONG flags)
{
    if (qd_fault_hit(QD_FAULT_HASH_DATA))
        return STATUS_UNSUCCESSFUL;
    Sha256Hash* hash = as_open_hash(handle);
    if (hash == nullptr)
        return STATUS_INVALID_HANDLE;
    if ((input == nullptr && input_bytes != 0) || flags != 0)
        return STATUS_INVALID_PARAMETER;
    if (input_bytes != 0 && EVP_DigestUpdate(hash->context, input, input_bytes) != 1)
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

NTSTATUS WINAPI FinishHash(BCRYPT_HASH_HANDLE handle, PUCHAR output, ULONG output_bytes,
                           ULONG flags)
{
    if (qd_fault_hit(QD_FAULT_HASH_FINISH))
        return STATUS_UNSUCCESSFUL;
    Sha256Hash* hash = as_open_hash(handle);
    if (hash == nullptr)
        return STATUS_INVALID_HANDLE;
    if (output == nullptr || output_bytes != SHA256_BYTES || flags != 0)
        return STATUS_INVALID_PARAMETER;
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(hash->context, output, &written) != 1 || written != SHA256_BYTES)
        return STATUS_UNSUCCESSFUL;
    // As without BCRYPT_HASH_REUSABLE_FLAG: a finished hash takes nothing more.
    hash->finished = 1;
    return STATUS_SUCCESS;
}

NTSTATUS WINAPI DestroyHash(BCRYPT_HASH_HANDLE handle)
{
    qd_fault_note_call("BCryptDestroyHash", nullptr);
    Sha256Hash* hash = (Sha256Hash*)handle;
    if (hash == nullptr || hash->tag != HASH_TAG)
        return STATUS_INVALID_HANDLE;
    hash->tag = 0;
    EVP_MD_CTX_free(hash->context);
    qd_free(hash);
    return STATUS_SUCCESS;
}

NTSTATUS WINAPI CloseAlgorithmProvider(BCRYPT_ALG_HANDLE handle, ULONG flags)
{
    qd_fault_note_call("BCryptCloseAlgorithmProvider", nullptr);
    Sha256Algorithm* algorithm = as_algorithm(handle);
    if (algorithm == nullptr)
        return STATUS_INVALID_HANDLE;
    if (flags != 0)
        return STATUS_INVALID_PARAMETER;
    algorithm->tag = 0;
    qd_free(algorithm);
    return STATUS_SUCCESS;
}

// Each entry keeps the exact type of the function the real module exports
// under that name, so a caller's pointer type matches on both builds.
decltype(&::BCryptOpenAlgorithmProvider) const open_entry = OpenAlgorithmProvider;
decltype(&::BCryptCreateHash) const create_entry = CreateHash;
decltype(&::BCryptHashData) const hash_entry = HashData;
decltype(&::BCryptFinishHash) const finish_entry = FinishHash;
decltype(&::BCryptDestroyHash) const destroy_entry = DestroyHash;
decltype(&::BCryptCloseAlgorithmProvider) const close_entry = CloseAlgorithmProvider;

// The stand-in's entry point with that export name, or null.
FARPROC bcrypt_entry_point(const char* name)
{
    struct Export {
        const char* name;
        FARPROC entry;
    };
    const Export exports[] = {
        {"BCryptOpenAlgorithmProvider", as_farproc(open_entry)},
        {"BCryptCreateHash", as_farproc(create_entry)},
        {"BCryptHashData", as_farproc(hash_entry)},
        {"BCryptFinishHash", as_farproc(finish_entry)},
        {"BCryptDestroyHash", as_farproc(destroy_entry)},
        {"BCryptCloseAlgorithmProvider", as_farproc(close_entry)},
    };
    for (const Export& e : exports) {
        if (strcmp(e.name, name) == 0)
            return e.entry;
    }
    return nullptr;
}

} // namespace

// ---- The stand-in for user32.dll ------------------------------------------

namespace {

FARPROC user32_entry_point(const char* name)
{
    return strcmp(name, "MessageBoxW") == 0 ? as_farproc(&MessageBoxW) : nullptr;
}

} // namespace

// ---- The stand-in for ntdll.dll --------------------------------------------
//
// RtlAreLongPathsEnabled answers, on Windows 10 1607 and later, whether the
// process may hand the file and directory calls paths of MAX_PATH units or
// more without the \\?\ prefix: only when its manifest says longPathAware
// and the machine's LongPathsEnabled is set. The layer's calls take paths as
// long as their buffers allow, as Windows' do for such a process, so it says
// yes; a test can have it say no.

namespace {

BOOLEAN WINAPI AreLongPathsEnabled(void)
{
    return qd_fault_long_paths_disabled() ? 0 : 1;
}

FARPROC ntdll_entry_point(const char* name)
{
    return strcmp(name, "RtlAreLongPathsEnabled") == 0 ? as_farproc(&AreLongPathsEnabled)
                                                       : nullptr;
}

} // namespace

// ---- Loading --------------------------------------------------------------

namespace {

struct SystemModule {
    unsigned loads; // LoadLibraryExW calls not yet matched by FreeLibrary
};

// The stand-in for bcrypt.dll is the one that tests make absent or short of
// an entry point, and whose loads they count.
SystemModule g_bcrypt;
SystemModule g_user32;
SystemModule g_ntdll;

SystemModule* module_named(LPCWSTR name)
{
    if (wide_equal_ascii_fold(name, QD_W("bcrypt.dll")))
        return &g_bcrypt;
    if (wide_equal_ascii_fold(name, QD_W("user32.dll")))
        return &g_user32;
    if (wide_equal_ascii_fold(name, QD_W("ntdll.dll")))
        return &g_ntdll;
    return nullptr;
}

SystemModule* module_of(HMODULE module)
{
    if (module == (HMODULE)&g_bcrypt)
        return &g_bcrypt;
    if (module == (HMODULE)&g_user32)
        return &g_user32;
    if (module == (HMODULE)&g_ntdll)
        return &g_ntdll;
    return nullptr;
}

bool is_loaded(const SystemModule* module)
{
    return module != nullptr && __atomic_load_n(&module->loads, __ATOMIC_ACQUIRE) != 0;
}

} // namespace

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE reserved, DWORD flags)
{
    if (qd_fault_hit(QD_FAULT_LOAD_LIBRARY))
        return qd_fail<HMODULE>(ERROR_MOD_NOT_FOUND);
    if (name == nullptr || reserved != nullptr)
        return qd_fail<HMODULE>(ERROR_INVALID_PARAMETER);
    // Any other search would reach places the layer never loads from.
    SystemModule* module = module_named(name);
    if (flags != LOAD_LIBRARY_SEARCH_SYSTEM32 || module == nullptr)
        return qd_fail<HMODULE>(ERROR_MOD_NOT_FOUND);
    const char* missing_entry;
    if (module == &g_bcrypt && qd_fault_hash_module_state(&missing_entry) == QD_MODULE_ABSENT)
        return qd_fail<HMODULE>(ERROR_MOD_NOT_FOUND);
    __atomic_add_fetch(&module->loads, 1, __ATOMIC_ACQ_REL);
    if (module == &g_bcrypt)
        qd_fault_note_module_load();
    return (HMODULE)module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (qd_fault_hit(QD_FAULT_GET_PROC_ADDRESS))
        return qd_fail<FARPROC>(ERROR_PROC_NOT_FOUND);
    SystemModule* loaded = module_of(module);
    if (!is_loaded(loaded))
        return qd_fail<FARPROC>(ERROR_MOD_NOT_FOUND);
    // Values below 0x10000 are ordinals; the stand-ins export by name only.
    if ((uintptr_t)name < 0x10000)
        return qd_fail<FARPROC>(ERROR_PROC_NOT_FOUND);
    if (loaded == &g_user32 || loaded == &g_ntdll) {
        FARPROC entry = loaded == &g_user32 ? user32_entry_point(name) : ntdll_entry_point(name);
        if (entry == nullptr)
            return qd_fail<FARPROC>(ERROR_PROC_NOT_FOUND);
        return entry;
    }
    const char* missing_entry;
    if (qd_fault_hash_module_state(&missing_entry) == QD_MODULE_LACKS_ENTRY &&
        missing_entry != nullptr && strcmp(name, missing_entry) == 0)
        return qd_fail<FARPROC>(ERROR_PROC_NOT_FOUND);
    FARPROC entry = bcrypt_entry_point(name);
    if (entry == nullptr)
        return qd_fail<FARPROC>(ERROR_PROC_NOT_FOUND);
    return entry;
}

BOOL FreeLibrary(HMODULE module)
{
    SystemModule* loaded = module_of(module);
    if (loaded == nullptr)
        return qd_fail(ERROR_MOD_NOT_FOUND);
    unsigned loads = __atomic_load_n(&loaded->loads, __ATOMIC_ACQUIRE);
    do {
        if (loads == 0)
            return qd_fail(ERROR_MOD_NOT_FOUND);
    } while (!__atomic_compare_exchange_n(&loaded->loads, &loads, loads - 1, false,
                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    if (loaded == &g_bcrypt)
        qd_fault_note_module_unload();
    return TRUE;
}
