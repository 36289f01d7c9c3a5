// The tool's host seam (tools/qd_release/host.h) on both builds: what a plain
// port of the POSIX tool to msvcrt gets wrong, each case failing there. On
// Windows they run under Wine.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/host.h"

#ifdef _WIN32
#include "platform/platform.h"
#endif

// "Grüße" in UTF-8, the form every text of the tool takes.
static const std::string GRUSSE = "Gr\xC3\xBC\xC3\x9F" "e";

static std::string utf8_of_path(const std::filesystem::path& path)
{
    return path.u8string();
}

// The bytes of the file, read apart from the tool's host.
static std::string raw_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

static bool file_is_private(const std::filesystem::path& path, std::string* shared)
{
    Failure why;
    int fd = open_regular_file(utf8_of_path(path), "it", &why);
    EXPECT_GE(fd, 0) << why.message;
    if (fd < 0)
        return false;
    bool is_private = host_file_is_private(fd, shared);
    host_close(fd);
    return is_private;
}

struct PrivacyCase {
    const char* name;
    Privacy privacy;
    bool reads_as_private;
};

class QdReleaseHostPrivacy : public ::testing::TestWithParam<PrivacyCase> {};

// A secret key that keygen writes must read back as private, or every key
// would be refused (msvcrt's mode of any file is 0666); a file written for
// everyone must not, or a shared key would pass. Under Wine the access list
// of a file made without one is made from its Unix mode: Everyone may read it.
TEST_P(QdReleaseHostPrivacy, AFileReadsBackAsItWasWritten)
{
    TempDir dir;
    Failure why;
    ASSERT_TRUE(write_file_atomically(utf8_of_path(dir.path()), "vendor.key", "secret\n",
                                      GetParam().privacy, Placing::never_replace, &why))
        << why.message;
    std::string shared;
    EXPECT_EQ(file_is_private(dir / "vendor.key", &shared), GetParam().reads_as_private) << shared;
    // What lets others in is named, for the refusal.
    EXPECT_EQ(shared.empty(), GetParam().reads_as_private) << shared;
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseHostPrivacy,
                         ::testing::Values(PrivacyCase{"owner_only", Privacy::owner_only, true},
                                           PrivacyCase{"shared", Privacy::shared, false}),
                         [](const ::testing::TestParamInfo<PrivacyCase>& info) {
                             return std::string(info.param.name);
                         });

// Manifests, keys and signatures hold LF and CR LF exactly as made: msvcrt's
// text mode would write every LF as CR LF and read CR LF back as LF.
TEST(QdReleaseHost, LineEndsPassThroughWritingAndReadingUnchanged)
{
    TempDir dir;
    const std::string bytes = "one\ntwo\r\nthree\n\x1A" "after\n";
    Failure why;
    ASSERT_TRUE(write_file_atomically(utf8_of_path(dir.path()), "native-integrity.txt", bytes,
                                      Privacy::shared, Placing::replace, &why))
        << why.message;
    EXPECT_EQ(raw_bytes(dir / "native-integrity.txt"), bytes);
    std::string read;
    ASSERT_TRUE(read_small_file(utf8_of_path(dir / "native-integrity.txt"), 1024, &read, &why))
        << why.message;
    EXPECT_EQ(read, bytes);
}

// Paths are UTF-8 in the tool and reach the system whole: through the ANSI
// calls "Grüße" would name another file, or none.
TEST(QdReleaseHost, ANonAsciiDirectoryIsWrittenAndReadByItsName)
{
    TempDir dir;
    std::filesystem::path directory = dir.path() / std::filesystem::u8path(GRUSSE);
    std::filesystem::create_directory(directory);
    Failure why;
    ASSERT_TRUE(write_file_atomically(utf8_of_path(directory), "vendor.pub", "public\n",
                                      Privacy::shared, Placing::never_replace, &why))
        << why.message;
    EXPECT_EQ(raw_bytes(directory / "vendor.pub"), "public\n");
    EXPECT_EQ(host_entry_status(utf8_of_path(directory)).kind, FileKind::directory);
    std::string read;
    EXPECT_TRUE(read_small_file(utf8_of_path(directory / "vendor.pub"), 64, &read, &why))
        << why.message;
}

// A passphrase from the environment derives the same key on both systems
// only if it arrives as the same UTF-8 bytes: getenv answers in the ANSI
// code page.
TEST(QdReleaseHost, AnEnvironmentVariableArrivesAsUtf8)
{
#ifdef _WIN32
    ASSERT_TRUE(SetEnvironmentVariableW(L"QD_TEST_HOST_VALUE", L"Gr\u00FC\u00DFe"));
#else
    ASSERT_EQ(setenv("QD_TEST_HOST_VALUE", GRUSSE.c_str(), 1), 0);
#endif
    char value[64];
    size_t length = 0;
    ASSERT_EQ(host_environment_variable("QD_TEST_HOST_VALUE", value, sizeof value, &length),
              VariableEnd::found);
    EXPECT_EQ(std::string(value, length), GRUSSE);

    // A value longer than the room given is refused, never cut.
    EXPECT_EQ(host_environment_variable("QD_TEST_HOST_VALUE", value, GRUSSE.size() - 1, &length),
              VariableEnd::too_long);
    EXPECT_EQ(host_environment_variable("QD_TEST_HOST_NOT_SET", value, sizeof value, &length),
              VariableEnd::missing);
}
