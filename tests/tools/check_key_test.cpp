// qd-release check and the key compiled into the deliverables: check refuses,
// naming the file, wherever the launcher or the library would refuse for
// trusting another key, and names a test-key build as such.
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"

namespace fs = std::filesystem;

static const char OTHER_KEY[] = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// A release signed with a fresh key, its deliverables made by arrange (and
// so signed with --allow-other-key).
struct KeyedRelease {
    TempDir keys;
    TempDir release;
    std::string public_key; // the fresh key's digits

    KeyedRelease()
    {
        make_key_pair(keys / "vendor");
        public_key = read_file(keys / "vendor.pub").substr(0, 64);
    }
    void write(const std::vector<ReleaseFile>& files)
    {
        write_release_files(release.path(), files);
        ASSERT_EQ(run_tool({"manifest", release.path().string()}).status, 0);
        ASSERT_EQ(run_tool({"sign", "--allow-other-key", release.path().string(),
                            (keys / "vendor.key").string()})
                      .status,
                  0);
    }
    ToolRun check() const
    {
        return run_tool({"check", release.path().string(), (keys / "vendor.pub").string()});
    }
};

static std::vector<ReleaseFile> with_file(std::vector<ReleaseFile> files, const std::string& path,
                                          const std::string& contents)
{
    for (ReleaseFile& file : files) {
        if (file.path == path)
            file.contents = contents;
    }
    return files;
}

static std::string trusting(const std::string& key, uint32_t flags)
{
    return elf_file({{".qdkey", key_record(key, flags)}});
}

struct CheckKeyCase {
    const char* name;
    std::function<std::vector<ReleaseFile>(const std::string& vendor_key)> files;
    std::vector<std::string> named;     // each in the refusal
    std::vector<std::string> not_named; // none in it
};

static const CheckKeyCase CHECK_KEY_CASES[] = {
    {"launcher of a test-key build",
     [](const std::string& key) {
         return with_file(release_files_trusting(key), "Quillarden.exe",
                          trusting(TEST_RELEASE_PUBLIC_KEY_HEX, TEST_KEY_FLAG));
     },
     {"Quillarden.exe trusts key id 87f366d8ccae0830 (a TEST-KEY build)", "exit status 72"},
     {"qd_verify.dll"}},
    {"library trusting another key",
     [](const std::string& key) {
         return with_file(release_files_trusting(key), "qd_verify.dll", trusting(OTHER_KEY, 0));
     },
     {"qd_verify.dll trusts key id 6ec9e955a19ba3c9,", "qd_verify_release"},
     {"Quillarden.exe", "TEST-KEY"}},
    {"both trusting another key",
     [](const std::string&) { return release_files_trusting(OTHER_KEY); },
     {"Quillarden.exe trusts key id 6ec9e955a19ba3c9", "qd_verify.dll trusts key id 6ec9e955a19ba3c9"},
     {}},
    {"launcher without a key record",
     [](const std::string& key) {
         return with_file(release_files_trusting(key), "Quillarden.exe", "launcher");
     },
     {"Quillarden.exe: it is neither an ELF nor a PE file"},
     {"qd_verify.dll"}},
    {"library without its .qdkey section",
     [](const std::string& key) {
         return with_file(release_files_trusting(key), "qd_verify.dll", elf_file({{".rodata", "x"}}));
     },
     {"qd_verify.dll: it holds no compiled-in key"},
     {"Quillarden.exe"}},
};

static void PrintTo(const CheckKeyCase& check_case, std::ostream* out)
{
    *out << check_case.name;
}

class QdReleaseCheckKey : public ::testing::TestWithParam<CheckKeyCase> {};

TEST_P(QdReleaseCheckKey, RefusesNamingTheFileThatTrustsAnotherKey)
{
    KeyedRelease keyed;
    keyed.write(GetParam().files(keyed.public_key));
    ToolRun run = keyed.check();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("verified"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("checking against key id " + key_id_of(keyed.public_key)),
              std::string::npos)
        << run.out;
    for (const std::string& words : GetParam().named)
        EXPECT_NE(run.err.find(words), std::string::npos) << "expected " << words << " in: " << run.err;
    for (const std::string& words : GetParam().not_named)
        EXPECT_EQ(run.err.find(words), std::string::npos) << "unexpected " << words << " in: " << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseCheckKey, ::testing::ValuesIn(CHECK_KEY_CASES),
                         CaseName());

TEST(QdReleaseCheckKey, ShowsTheKeyIdThatBothDeliverablesTrust)
{
    KeyedRelease keyed;
    keyed.write(release_files_trusting(keyed.public_key));
    ToolRun run = keyed.check();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "checking against key id " + key_id_of(keyed.public_key) +
                           "\nQuillarden.exe trusts it\nqd_verify.dll trusts it\nverified\n");
}

// The built launcher and library trust the test key. A release of them signed
// with the vendor's key is what the launcher refuses, and so must check; signed
// with the test key, both accept it, and check names the test-key build.
TEST(QdReleaseCheckKey, AgreesWithTheBuiltLauncherOnATestKeyBuild)
{
    KeyedRelease keyed;
    std::vector<ReleaseFile> files = with_file(
        with_file(standard_release_files(), "Quillarden.exe", read_file(QD_LAUNCHER)),
        "qd_verify.dll", read_file(QD_LIBRARY));
    keyed.write(files);
    fs::permissions(keyed.release / "Quillarden.exe", fs::perms::owner_all);
    std::string launcher = (keyed.release / "Quillarden.exe").string();

    ToolRun refused = keyed.check();
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Quillarden.exe trusts key id 87f366d8ccae0830 (a TEST-KEY build)"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("qd_verify.dll trusts key id 87f366d8ccae0830 (a TEST-KEY build)"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(exit_code_of(launcher, {"--verify-only"}), 72);

    write_file(keyed.keys / "test.key",
               std::string("QUILLARDEN-RELEASE-SECRET-KEY-1\n") + TEST_RELEASE_KEY_SEED_HEX + "\n");
    fs::permissions(keyed.keys / "test.key", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(run_tool({"sign", keyed.release.path().string(), (keyed.keys / "test.key").string()}).status, 0);
    ToolRun accepted = run_tool({"check", keyed.release.path().string(), TEST_RELEASE_PUBLIC_KEY_HEX});
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_NE(accepted.out.find("Quillarden.exe trusts it (a TEST-KEY build)"), std::string::npos)
        << accepted.out;
    EXPECT_NE(accepted.out.find("never ship a test-key build"), std::string::npos) << accepted.out;
    EXPECT_EQ(exit_code_of(launcher, {"--verify-only"}), 0);

    // Refused for another reason, it is no build to ship or not.
    write_file(keyed.release / "varnel.json", "{}\n");
    ToolRun changed = run_tool({"check", keyed.release.path().string(), TEST_RELEASE_PUBLIC_KEY_HEX});
    EXPECT_EQ(changed.status, 1) << changed.err;
    EXPECT_EQ(changed.out.find("never ship"), std::string::npos) << changed.out;
}
