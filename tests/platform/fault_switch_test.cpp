// The test-only fault switch of the POSIX layer: an armed point fails the
// call it names, once or from then on, the way its Windows counterpart can
// fail.
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(FaultSwitch, PosixOnly)
{
    GTEST_SKIP() << "the fault switch is part of the POSIX layer's test build only";
}

#else

#include <string.h>

#include <functional>

#include "platform/posix/fault_switch.h"
#include "tests/platform/hash_provider_support.h"
#include "tests/platform/layer_test_support.h"
#include "tests/support/case_name.h"
#include "tests/support/handle_counted_test.h"

namespace {

class FaultSwitch : public HandleCountedTest {
protected:
    void SetUp() override
    {
        HandleCountedTest::SetUp();
        qd_fault_reset();
        write_file(dir / "file.txt", "0123456789");
    }
    void TearDown() override
    {
        qd_fault_reset();
        HandleCountedTest::TearDown();
    }
    HANDLE open_file() { return open_for_reading(wide_under(dir, "file.txt"), 0); }
    TempDir dir;
};

TEST_F(FaultSwitch, OnlyTheArmedCallFails)
{
    qd_fault_arm(QD_FAULT_CREATE_FILE, 2);
    HANDLE first = open_file();
    SetLastError(0);
    HANDLE second = open_file();
    DWORD error = GetLastError();
    HANDLE third = open_file();
    EXPECT_NE(INVALID_HANDLE_VALUE, first);
    EXPECT_EQ(INVALID_HANDLE_VALUE, second);
    EXPECT_EQ(ERROR_ACCESS_DENIED, error);
    EXPECT_NE(INVALID_HANDLE_VALUE, third);
    EXPECT_EQ(3u, qd_fault_calls(QD_FAULT_CREATE_FILE));
    EXPECT_TRUE(qd_fault_fired());
    CloseHandle(first);
    CloseHandle(third);
}

TEST_F(FaultSwitch, CountsWithoutFiringUntilArmed)
{
    HANDLE h = open_file();
    CloseHandle(h);
    EXPECT_EQ(1u, qd_fault_calls(QD_FAULT_CREATE_FILE));
    EXPECT_FALSE(qd_fault_fired());
    qd_fault_arm(QD_FAULT_CREATE_FILE, 1);
    qd_fault_arm(QD_FAULT_CREATE_FILE, 0);
    h = open_file();
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    EXPECT_FALSE(qd_fault_fired());
}

TEST_F(FaultSwitch, ArmedFromTheNthCallOnFailsEveryCallUntilArmedAnew)
{
    qd_fault_arm_from(QD_FAULT_CREATE_FILE, 2);
    HANDLE first = open_file();
    EXPECT_NE(INVALID_HANDLE_VALUE, first);
    CloseHandle(first);
    for (int call = 2; call <= 5; call++) {
        SetLastError(0);
        EXPECT_EQ(INVALID_HANDLE_VALUE, open_file()) << "call " << call;
        EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    }
    // Arming anew for one call ends the run of failures after it.
    qd_fault_arm(QD_FAULT_CREATE_FILE, 1);
    EXPECT_EQ(INVALID_HANDLE_VALUE, open_file());
    HANDLE after = open_file();
    EXPECT_NE(INVALID_HANDLE_VALUE, after);
    CloseHandle(after);
    // So do disarming and a reset.
    qd_fault_arm_from(QD_FAULT_CREATE_FILE, 1);
    qd_fault_arm(QD_FAULT_CREATE_FILE, 0);
    HANDLE disarmed = open_file();
    EXPECT_NE(INVALID_HANDLE_VALUE, disarmed);
    CloseHandle(disarmed);
    qd_fault_arm_from(QD_FAULT_CREATE_FILE, 1);
    qd_fault_reset();
    HANDLE reset = open_file();
    EXPECT_NE(INVALID_HANDLE_VALUE, reset);
    CloseHandle(reset);
}

struct ReadFault {
    const char* name;
    QdFaultPoint point;
    BOOL succeeds;
    const char* first_bytes; // what the faulty read of 10 bytes gives
    DWORD error;             // its last error when it fails
};

void PrintTo(const ReadFault& c, std::ostream* os)
{
    *os << c.name;
}

class ReadFaults : public FaultSwitch, public ::testing::WithParamInterface<ReadFault> {};

// The faulty read moves the position only by what it returned: the next read
// goes on from there.
TEST_P(ReadFaults, FaultyReadThenTheRest)
{
    const ReadFault& c = GetParam();
    HANDLE h = open_file();
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    qd_fault_arm(c.point, 1);
    char buffer[16];
    DWORD got = 99;
    SetLastError(0);
    EXPECT_EQ(c.succeeds, ReadFile(h, buffer, 10, &got, NULL));
    EXPECT_EQ(c.first_bytes, std::string(buffer, got));
    if (!c.succeeds) {
        EXPECT_EQ(c.error, GetLastError());
    }
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, NULL));
    EXPECT_EQ(std::string("0123456789").substr(strlen(c.first_bytes)), std::string(buffer, got));
    CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(
    Points, ReadFaults,
    ::testing::Values(ReadFault{"short_read_gives_half", QD_FAULT_READ_FILE_SHORT, TRUE, "01234", 0},
                      ReadFault{"failed_read_reads_nothing", QD_FAULT_READ_FILE, FALSE, "",
                                ERROR_READ_FAULT}),
    CaseName());

struct CallFault {
    const char* name;
    QdFaultPoint point;
    DWORD error;
    // Makes the call once; true when it failed.
    std::function<bool(FaultSwitch*, const TempDir&)> fails;
};

void PrintTo(const CallFault& c, std::ostream* os)
{
    *os << c.name;
}

class EachCallFault : public FaultSwitch, public ::testing::WithParamInterface<CallFault> {};

TEST_P(EachCallFault, FailsWithItsError)
{
    const CallFault& c = GetParam();
    qd_fault_arm(c.point, 1);
    SetLastError(0);
    EXPECT_TRUE(c.fails(this, dir));
    EXPECT_EQ(c.error, GetLastError());
    EXPECT_TRUE(qd_fault_fired());
    // Disarmed by firing: the same call succeeds next.
    EXPECT_FALSE(c.fails(this, dir));
}

bool with_file(const TempDir& dir, const std::function<bool(HANDLE)>& use)
{
    // Opened before the fault point's call, with the switch unarmed for it.
    HANDLE h = open_for_reading(wide_under(dir, "file.txt"), 0);
    bool failed = use(h);
    CloseHandle(h);
    return failed;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EachCallFault,
    ::testing::Values(
        CallFault{"get_file_information", QD_FAULT_GET_FILE_INFORMATION, ERROR_GEN_FAILURE,
                  [](FaultSwitch*, const TempDir& dir) {
                      return with_file(dir, [](HANDLE h) {
                          FILE_BASIC_INFO info;
                          return !GetFileInformationByHandleEx(h, FileBasicInfo, &info,
                                                               sizeof info);
                      });
                  }},
        CallFault{"get_file_size", QD_FAULT_GET_FILE_SIZE, ERROR_GEN_FAILURE,
                  [](FaultSwitch*, const TempDir& dir) {
                      return with_file(dir, [](HANDLE h) {
                          LARGE_INTEGER size;
                          return !GetFileSizeEx(h, &size);
                      });
                  }},
        CallFault{"get_file_attributes", QD_FAULT_GET_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED,
                  [](FaultSwitch*, const TempDir& dir) {
                      return GetFileAttributesW(dir.root().c_str()) == INVALID_FILE_ATTRIBUTES;
                  }},
        CallFault{"find_first", QD_FAULT_FIND_FIRST, ERROR_ACCESS_DENIED,
                  [](FaultSwitch*, const TempDir& dir) {
                      WIN32_FIND_DATAW data;
                      HANDLE find = FindFirstFileW((dir.root() + QD_W("\\*")).c_str(), &data);
                      if (find == INVALID_HANDLE_VALUE)
                          return true;
                      FindClose(find);
                      return false;
                  }},
        CallFault{"find_next", QD_FAULT_FIND_NEXT, ERROR_GEN_FAILURE,
                  [](FaultSwitch*, const TempDir& dir) {
                      WIN32_FIND_DATAW data;
                      HANDLE find = FindFirstFileW((dir.root() + QD_W("\\*")).c_str(), &data);
                      bool failed = !FindNextFileW(find, &data);
                      DWORD error = GetLastError();
                      FindClose(find);
                      SetLastError(error);
                      return failed;
                  }},
        CallFault{"multi_byte", QD_FAULT_MULTI_BYTE, ERROR_NO_UNICODE_TRANSLATION,
                  [](FaultSwitch*, const TempDir&) {
                      qd_wchar out[4];
                      return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "abc", 3, out,
                                                 4) == 0;
                  }},
        CallFault{"load_library", QD_FAULT_LOAD_LIBRARY, ERROR_MOD_NOT_FOUND,
                  [](FaultSwitch*, const TempDir&) {
                      HMODULE m = LoadLibraryExW(QD_W("bcrypt.dll"), NULL,
                                                 LOAD_LIBRARY_SEARCH_SYSTEM32);
                      if (m == nullptr)
                          return true;
                      FreeLibrary(m);
                      return false;
                  }},
        CallFault{"get_proc_address", QD_FAULT_GET_PROC_ADDRESS, ERROR_PROC_NOT_FOUND,
                  [](FaultSwitch*, const TempDir&) {
                      HMODULE m = LoadLibraryExW(QD_W("bcrypt.dll"), NULL,
                                                 LOAD_LIBRARY_SEARCH_SYSTEM32);
                      bool failed = GetProcAddress(m, "BCryptHashData") == nullptr;
                      DWORD error = GetLastError();
                      FreeLibrary(m);
                      SetLastError(error);
                      return failed;
                  }}),
    CaseName());

TEST_F(FaultSwitch, AllocationFails)
{
    qd_fault_arm(QD_FAULT_ALLOC, 1);
    void* block = qd_calloc(1, 16);
    EXPECT_EQ(nullptr, block);
    block = qd_calloc(1, 16);
    EXPECT_NE(nullptr, block);
    qd_free(block);
}

TEST_F(FaultSwitch, AbsentModuleDoesNotLoad)
{
    qd_fault_set_hash_module(QD_MODULE_ABSENT, nullptr);
    HashProvider provider;
    SetLastError(0);
    EXPECT_FALSE(load_hash_provider(&provider));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    EXPECT_EQ(0u, qd_fault_module_loads());
    qd_fault_set_hash_module(QD_MODULE_PRESENT, nullptr);
    ASSERT_TRUE(load_hash_provider(&provider));
    EXPECT_TRUE(FreeLibrary(provider.module));
    EXPECT_EQ(1u, qd_fault_module_loads());
    EXPECT_EQ(1u, qd_fault_module_unloads());
}

TEST_F(FaultSwitch, ModuleLackingOneEntryPoint)
{
    qd_fault_set_hash_module(QD_MODULE_LACKS_ENTRY, "BCryptFinishHash");
    HMODULE m = LoadLibraryExW(QD_W("bcrypt.dll"), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(nullptr, m);
    EXPECT_NE(nullptr, GetProcAddress(m, "BCryptHashData"));
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(m, "BCryptFinishHash"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
    EXPECT_TRUE(FreeLibrary(m));
    HashProvider provider;
    EXPECT_FALSE(load_hash_provider(&provider));
    EXPECT_EQ(2u, qd_fault_module_loads());
    EXPECT_EQ(2u, qd_fault_module_unloads());
}

struct HashFault {
    const char* name;
    QdFaultPoint point;
    const char* failure;
};

void PrintTo(const HashFault& c, std::ostream* os)
{
    *os << c.name;
}

class EachHashFault : public FaultSwitch, public ::testing::WithParamInterface<HashFault> {};

TEST_P(EachHashFault, ThatCallFails)
{
    HashProvider provider;
    ASSERT_TRUE(load_hash_provider(&provider));
    qd_fault_arm(GetParam().point, 1);
    EXPECT_EQ(GetParam().failure, sha256_hex(provider, "abc", 64));
    EXPECT_TRUE(qd_fault_fired());
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              sha256_hex(provider, "abc", 64));
    EXPECT_TRUE(FreeLibrary(provider.module));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EachHashFault,
    ::testing::Values(HashFault{"open", QD_FAULT_HASH_OPEN, "failed: open"},
                      HashFault{"create", QD_FAULT_HASH_CREATE, "failed: create"},
                      HashFault{"data", QD_FAULT_HASH_DATA, "failed: hash"},
                      HashFault{"finish", QD_FAULT_HASH_FINISH, "failed: finish"}),
    CaseName());

} // namespace

#endif
