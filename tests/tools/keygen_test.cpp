// qd-release keygen and the key files that sign uses.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/tools/release_tool_runner.h"

static mode_t permissions_of(const std::filesystem::path& path)
{
    struct stat info;
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

static bool is_public_key_text(const std::string& text)
{
    if (text.size() != 65 || text.back() != '\n')
        return false;
    for (size_t i = 0; i < 64; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

TEST(QdReleaseKeygen, MakesAnOwnerOnlySecretAndAHexPublicKey)
{
    TempDir dir;
    ToolRun run = run_tool({"keygen", (dir / "vendor").string()});
    ASSERT_EQ(run.status, 0) << run.err;

    EXPECT_EQ(permissions_of(dir / "vendor.key"), 0600u);
    std::string public_key = read_file(dir / "vendor.pub");
    EXPECT_TRUE(is_public_key_text(public_key)) << public_key;
    EXPECT_FALSE(has_temporary_file(dir.path()));

    // Nothing of the secret reaches the output.
    std::string secret = read_file(dir / "vendor.key");
    std::string seed_hex = secret.substr(secret.find('\n') + 1, 64);
    EXPECT_EQ(run.out.find(seed_hex), std::string::npos);
    EXPECT_EQ(run.err.find(seed_hex), std::string::npos);

    make_key_pair(dir / "other");
    EXPECT_NE(read_file(dir / "other.pub"), public_key);
}

TEST(QdReleaseKeygen, NeverOverwritesEitherFile)
{
    TempDir dir;
    make_key_pair(dir / "vendor");
    std::string secret = read_file(dir / "vendor.key");
    std::string public_key = read_file(dir / "vendor.pub");

    ToolRun again = run_tool({"keygen", (dir / "vendor").string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("vendor.key"), std::string::npos) << again.err;
    EXPECT_EQ(read_file(dir / "vendor.key"), secret);
    EXPECT_EQ(read_file(dir / "vendor.pub"), public_key);

    // A public key alone blocks the pair as well, and no secret is left behind.
    write_file(dir / "lone.pub", "not a key\n");
    ToolRun lone = run_tool({"keygen", (dir / "lone").string()});
    EXPECT_EQ(lone.status, 1);
    EXPECT_FALSE(exists_entry(dir / "lone.key"));
    EXPECT_EQ(read_file(dir / "lone.pub"), "not a key\n");
    EXPECT_FALSE(has_temporary_file(dir.path()));
}

TEST(QdReleaseSign, RefusesAnythingButASecretKeyFileAndWritesNothing)
{
    TempDir dir;
    make_key_pair(dir / "vendor");
    TempDir release;
    write_release_files(release.path(), standard_release_files());
    ASSERT_EQ(run_tool({"manifest", release.path().string()}).status, 0);

    for (const char* key : {"vendor.pub", "missing.key"}) {
        ToolRun run = run_tool({"sign", release.path().string(), (dir / key).string()});
        EXPECT_EQ(run.status, 1) << key;
        EXPECT_NE(run.err.find(key), std::string::npos) << run.err;
        EXPECT_FALSE(exists_entry(release / "native-integrity.sig")) << key;
        EXPECT_FALSE(has_temporary_file(release.path())) << key;
    }

    ToolRun signed_run = run_tool({"sign", release.path().string(), (dir / "vendor.key").string()});
    ASSERT_EQ(signed_run.status, 0) << signed_run.err;
    EXPECT_EQ(read_file(release / "native-integrity.sig").size(), 64u);
}
