// The system SHA-256 provider reached as the verification reaches it:
// "bcrypt.dll" from the system directory and six entry points by name. On
// Windows that is CNG itself, on POSIX the layer's stand-in.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/test_signing.h"

// A second loader of the provider, written apart from the verification's so
// that the tests can drive the stand-in directly; internal to each test file.
namespace {

struct HashProvider {
    HMODULE module = nullptr;
    decltype(&BCryptOpenAlgorithmProvider) open = nullptr;
    decltype(&BCryptCreateHash) create = nullptr;
    decltype(&BCryptHashData) hash = nullptr;
    decltype(&BCryptFinishHash) finish = nullptr;
    decltype(&BCryptDestroyHash) destroy = nullptr;
    decltype(&BCryptCloseAlgorithmProvider) close = nullptr;
};

template <typename F> void resolve(HMODULE module, const char* name, F* out)
{
    *out = (F)(void (*)(void))GetProcAddress(module, name);
}

// Loads the module and its six entry points; false when any is missing
// (the module is then freed again).
inline bool load_hash_provider(HashProvider* p)
{
    p->module = LoadLibraryExW(QD_W("bcrypt.dll"), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (p->module == nullptr)
        return false;
    resolve(p->module, "BCryptOpenAlgorithmProvider", &p->open);
    resolve(p->module, "BCryptCreateHash", &p->create);
    resolve(p->module, "BCryptHashData", &p->hash);
    resolve(p->module, "BCryptFinishHash", &p->finish);
    resolve(p->module, "BCryptDestroyHash", &p->destroy);
    resolve(p->module, "BCryptCloseAlgorithmProvider", &p->close);
    if (p->open && p->create && p->hash && p->finish && p->destroy && p->close)
        return true;
    FreeLibrary(p->module);
    p->module = nullptr;
    return false;
}

// The SHA-256 of data fed in pieces of chunk bytes, as lower-case hex, or a
// text that starts with "failed" naming the call that failed.
inline std::string sha256_hex(const HashProvider& p, const std::string& data, size_t chunk)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (p.open(&algorithm, BCRYPT_SHA256_ALGORITHM, NULL, 0) < 0)
        return "failed: open";
    std::string result;
    if (p.create(algorithm, &hash, NULL, 0, NULL, 0, 0) < 0) {
        result = "failed: create";
    } else {
        for (size_t at = 0; at < data.size() && result.empty(); at += chunk) {
            size_t n = data.size() - at < chunk ? data.size() - at : chunk;
            if (p.hash(hash, (PUCHAR)data.data() + at, (ULONG)n, 0) < 0)
                result = "failed: hash";
        }
        UCHAR digest[32];
        if (result.empty() && p.finish(hash, digest, 32, 0) < 0)
            result = "failed: finish";
        if (result.empty())
            result = encode_hex(digest, sizeof digest);
        if (p.destroy(hash) < 0)
            result = "failed: destroy";
    }
    if (p.close(algorithm, 0) < 0)
        result = "failed: close";
    return result;
}

} // namespace
