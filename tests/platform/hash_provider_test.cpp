// The SHA-256 provider through LoadLibraryExW and GetProcAddress: CNG on
// Windows (under Wine), the layer's stand-in on POSIX, with the same vectors.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/platform/hash_provider_support.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_tree.h"

#include <thread>
#include <vector>

#include "tests/support/fault_switch.h"

namespace {

class HashProviderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(load_hash_provider(&provider)) << GetLastError(); }
    void TearDown() override
    {
        if (provider.module != nullptr) {
            EXPECT_TRUE(FreeLibrary(provider.module));
        }
    }
    HashProvider provider;
};

struct Vector {
    const char* name;
    std::string message;
    size_t chunk;
    const char* digest;
};

void PrintTo(const Vector& v, std::ostream* os)
{
    *os << v.name;
}

class KnownVector : public HashProviderTest, public ::testing::WithParamInterface<Vector> {};

TEST_P(KnownVector, DigestMatches)
{
    const Vector& v = GetParam();
    EXPECT_EQ(v.digest, sha256_hex(provider, v.message, v.chunk));
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, KnownVector,
    ::testing::Values(
        Vector{"empty", "", 65536,
               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"abc", "abc", 65536,
               "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"abc_bytewise", "abc", 1,
               "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"million_a", std::string(1000000, 'a'), 65536,
               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    CaseName());

TEST_F(HashProviderTest, ModuleNameIgnoresAsciiCase)
{
    HMODULE again = LoadLibraryExW(QD_W("BCrypt.DLL"), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(provider.module, again);
    EXPECT_TRUE(FreeLibrary(again));
}

TEST_F(HashProviderTest, UnknownEntryPointIsNotFound)
{
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(provider.module, "BCryptNoSuchFunction"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
    // Export names are case-sensitive.
    EXPECT_EQ(nullptr, GetProcAddress(provider.module, "bcrypthashdata"));
}

TEST_F(HashProviderTest, FinishTakesExactly32Bytes)
{
    for (ULONG length : {31u, 33u}) {
        BCRYPT_ALG_HANDLE algorithm = nullptr;
        BCRYPT_HASH_HANDLE hash = nullptr;
        ASSERT_GE(provider.open(&algorithm, BCRYPT_SHA256_ALGORITHM, NULL, 0), 0);
        ASSERT_GE(provider.create(algorithm, &hash, NULL, 0, NULL, 0, 0), 0);
        UCHAR digest[33];
        EXPECT_LT(provider.finish(hash, digest, length, 0), 0) << length;
        EXPECT_GE(provider.destroy(hash), 0);
        EXPECT_GE(provider.close(algorithm, 0), 0);
    }
}

TEST_F(HashProviderTest, UnknownAlgorithmIsRefused)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    EXPECT_LT(provider.open(&algorithm, QD_W("SHA257"), NULL, 0), 0);
    EXPECT_EQ(nullptr, algorithm);
}

// The stand-in fetches OpenSSL's SHA-256 once for the whole process, however
// many providers and hashes are made, from however many threads.
TEST_F(HashProviderTest, TheImplementationIsFetchedOncePerProcess)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    std::vector<std::string> digests(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < digests.size(); t++) {
        threads.emplace_back([this, &digests, t] {
            for (int i = 0; i < 8; i++)
                digests[t] = sha256_hex(provider, "abc", 64);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& digest : digests)
        EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", digest);
    EXPECT_EQ(1u, qd_fault_hash_fetches());
}

// A module of that name in the current directory is never the one loaded.
TEST(HashProviderLoading, PlantedModuleInTheCurrentDirectoryIsIgnored)
{
    TempDir dir;
    write_file(dir / "bcrypt.dll", "not a module");
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    HashProvider provider;
    bool loaded = load_hash_provider(&provider);
    std::string digest = loaded ? sha256_hex(provider, "abc", 64) : "";
    if (loaded)
        FreeLibrary(provider.module);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(loaded);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", digest);
}

struct RefusedLoad {
    const char* name;
    const qd_wchar* module;
    DWORD flags;
};

void PrintTo(const RefusedLoad& r, std::ostream* os)
{
    *os << r.name;
}

class LayerRefusesLoad : public ::testing::TestWithParam<RefusedLoad> {};

// Windows would search further or load by path in these cases; the layer
// loads its system modules only, by name, from the system directory only.
TEST_P(LayerRefusesLoad, NothingButTheSystemModuleLoads)
{
    if (running_on_windows())
        GTEST_SKIP() << "Windows loads these from its own search path";
    TempDir dir;
    write_file(dir / "bcrypt.dll", "not a module");
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const RefusedLoad& r = GetParam();
    SetLastError(0);
    WideString name = r.module != nullptr ? WideString(r.module) : wide_path(dir / "bcrypt.dll");
    HMODULE module = LoadLibraryExW(name.c_str(), NULL, r.flags);
    DWORD error = GetLastError();
    std::filesystem::current_path(previous);
    EXPECT_EQ(nullptr, module);
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, error);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LayerRefusesLoad,
    ::testing::Values(
        RefusedLoad{"default_search", QD_W("bcrypt.dll"), 0},
        RefusedLoad{"altered_search", QD_W("bcrypt.dll"), 0x00000008u},
        RefusedLoad{"relative_path", QD_W(".\\bcrypt.dll"), LOAD_LIBRARY_SEARCH_SYSTEM32},
        RefusedLoad{"absolute_path", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32},
        RefusedLoad{"without_extension", QD_W("bcrypt"), LOAD_LIBRARY_SEARCH_SYSTEM32},
        RefusedLoad{"other_system_module", QD_W("kernel32.dll"), LOAD_LIBRARY_SEARCH_SYSTEM32},
        RefusedLoad{"longer_name", QD_W("bcrypt.dll.dll"),
                    LOAD_LIBRARY_SEARCH_SYSTEM32}), CaseName());

} // namespace
