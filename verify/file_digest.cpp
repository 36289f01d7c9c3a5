#include "verify/verify_internal.h"

namespace {

// The six provider calls, typed as the platform declares them.
struct HashProvider {
    decltype(&BCryptOpenAlgorithmProvider) open_algorithm_provider;
    decltype(&BCryptCreateHash) create_hash;
    decltype(&BCryptHashData) hash_data;
    decltype(&BCryptFinishHash) finish_hash;
    decltype(&BCryptDestroyHash) destroy_hash;
    decltype(&BCryptCloseAlgorithmProvider) close_algorithm_provider;
};

// Written only inside the one-time initialisation; read without a lock after
// it has succeeded, and never written again.
HashProvider hash_provider;
INIT_ONCE hash_provider_once = INIT_ONCE_STATIC_INIT;

// Typed as the slot it fills, through the platform's one conversion.
template <typename Fn>
void resolve(HMODULE module, const char* name, Fn* out)
{
    *out = module_entry_point<Fn>(module, name);
}

} // namespace

BOOL CALLBACK load_hash_provider(PINIT_ONCE once, PVOID parameter, PVOID* context)
{
    (void)once;
    (void)parameter;
    (void)context;
    // The system directory only: never a bcrypt.dll beside the program, in
    // the current directory or on the search path.
    HMODULE module = LoadLibraryExW(QD_W("bcrypt.dll"), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == NULL)
        return FALSE;
    resolve(module, "BCryptOpenAlgorithmProvider", &hash_provider.open_algorithm_provider);
    resolve(module, "BCryptCreateHash", &hash_provider.create_hash);
    resolve(module, "BCryptHashData", &hash_provider.hash_data);
    resolve(module, "BCryptFinishHash", &hash_provider.finish_hash);
    resolve(module, "BCryptDestroyHash", &hash_provider.destroy_hash);
    resolve(module, "BCryptCloseAlgorithmProvider", &hash_provider.close_algorithm_provider);
    if (hash_provider.open_algorithm_provider != NULL && hash_provider.create_hash != NULL &&
        hash_provider.hash_data != NULL && hash_provider.finish_hash != NULL &&
        hash_provider.destroy_hash != NULL && hash_provider.close_algorithm_provider != NULL)
        return TRUE; // loaded for the rest of the process
    // A failed attempt leaves the once object not done: the next digest tries
    // again and writes all six entries anew.
    FreeLibrary(module);
    return FALSE;
}

static int failed(NTSTATUS status)
{
    return status < 0;
}

// Feeds everything from the file's position to its end into hash and takes
// the digest: 1 on success, 0 with the refusal noted when a read or a
// provider call fails.
static int hash_to_end(HANDLE file, BCRYPT_HASH_HANDLE hash, uint8_t digest[SHA256_DIGEST_BYTES],
                       Refusal* refusal, const qd_wchar* path, const VerifyObserver* observer)
{
    uint8_t buffer[DIGEST_READ_BYTES];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, DIGEST_READ_BYTES, &read, NULL))
            return note_refusal(refusal, REFUSED_NOT_READ, path, GetLastError());
        observe_bytes_read(observer, read);
        // A short read is no end of file: only a read of nothing is.
        if (read == 0) {
            if (failed(hash_provider.finish_hash(hash, digest, (ULONG)SHA256_DIGEST_BYTES, 0)))
                return note_refusal(refusal, REFUSED_HASH_PROVIDER, path, 0);
            return 1;
        }
        if (failed(hash_provider.hash_data(hash, buffer, read, 0)))
            return note_refusal(refusal, REFUSED_HASH_PROVIDER, path, 0);
    }
}

// The provider's calls report an NTSTATUS of their own, no system error.
int take_file_digest(HANDLE file, uint8_t digest[SHA256_DIGEST_BYTES], Refusal* refusal,
                     const qd_wchar* path, const VerifyObserver* observer)
{
    if (!InitOnceExecuteOnce(&hash_provider_once, load_hash_provider, NULL, NULL))
        return note_refusal(refusal, REFUSED_HASH_PROVIDER, path, GetLastError());

    BCRYPT_ALG_HANDLE algorithm = NULL;
    if (failed(hash_provider.open_algorithm_provider(&algorithm, QD_W("SHA256"), NULL, 0)))
        return note_refusal(refusal, REFUSED_HASH_PROVIDER, path, 0);

    int taken = 0;
    BCRYPT_HASH_HANDLE hash = NULL;
    // No object buffer: the provider allocates the hash object itself.
    if (failed(hash_provider.create_hash(algorithm, &hash, NULL, 0, NULL, 0, 0)))
        note_refusal(refusal, REFUSED_HASH_PROVIDER, path, 0);
    else
        taken = hash_to_end(file, hash, digest, refusal, path, observer);

    if (hash != NULL)
        hash_provider.destroy_hash(hash);
    if (algorithm != NULL)
        hash_provider.close_algorithm_provider(algorithm, 0);
    return taken;
}

int file_digest_matches(HANDLE file, const uint8_t expected[SHA256_DIGEST_BYTES])
{
    uint8_t digest[SHA256_DIGEST_BYTES];
    return take_file_digest(file, digest, NULL, NULL, NULL) && digests_equal(digest, expected);
}
