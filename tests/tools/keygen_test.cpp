// qd-release keygen and the key files that sign uses.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"

namespace fs = std::filesystem;

// A secret key file is the owner's alone: mode 0600 on POSIX; on Windows an
// access list that the tool reads as private (a plain port's file would be
// 0666 to the C runtime and shared by its inherited access list).
static void expect_owner_only(const std::filesystem::path& path)
{
#ifdef _WIN32
    std::string shared;
    EXPECT_TRUE(reads_as_private(path, &shared)) << path << ": " << shared;
#else
    struct stat info;
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
#endif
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
    ToolRun run = run_tool({"keygen", "--no-passphrase", (dir / "vendor").string()});
    ASSERT_EQ(run.status, 0) << run.err;

    expect_owner_only(dir / "vendor.key");
    std::string public_key = read_file(dir / "vendor.pub");
    EXPECT_TRUE(is_public_key_text(public_key)) << public_key;
    EXPECT_FALSE(has_temporary_file(dir.path()));
    EXPECT_NE(run.out.find("key id " + key_id_of(public_key) + "\n"), std::string::npos) << run.out;

    // Nothing of the secret reaches the output.
    std::string secret = read_file(dir / "vendor.key");
    std::string seed_hex = secret.substr(secret.find('\n') + 1, 64);
    EXPECT_EQ(run.out.find(seed_hex), std::string::npos);
    EXPECT_EQ(run.err.find(seed_hex), std::string::npos);

    make_key_pair(dir / "other");
    EXPECT_NE(read_file(dir / "other.pub"), public_key);
}

TEST(QdReleaseKeygen, SealsTheSecretWithThePassphrase)
{
    TempDir dir;
    ToolRun run = run_tool({"keygen", "--passphrase-env", "PASSPHRASE", (dir / "vendor").string()},
                           ToolInput{"", {{"PASSPHRASE", "tidal basin 42"}}, {}});
    ASSERT_EQ(run.status, 0) << run.err;
    expect_owner_only(dir / "vendor.key");
    std::string public_key = read_file(dir / "vendor.pub");
    EXPECT_NE(run.out.find("key id " + key_id_of(public_key) + "\n"), std::string::npos) << run.out;

    std::string secret = read_file(dir / "vendor.key");
    EXPECT_EQ(secret.compare(0, 32, "QUILLARDEN-RELEASE-SECRET-KEY-2\n"), 0) << secret;
    EXPECT_NE(secret.find("public-key " + public_key), std::string::npos) << secret;
    EXPECT_EQ(secret.find("tidal basin"), std::string::npos);
    EXPECT_EQ(run.out.find("tidal basin"), std::string::npos);

    // Two keys sealed with one passphrase share no salt, nonce or sealed bytes.
#ifdef _WIN32
    // No descriptor beyond the standard three on Windows: standard input.
    ToolRun again = run_tool({"keygen", "--passphrase-fd", "0", (dir / "other").string()},
                             ToolInput{"tidal basin 42\n", {}, {}});
#else
    ToolRun again = run_tool({"keygen", "--passphrase-fd", "3", (dir / "other").string()},
                             ToolInput{"", {}, {{3, "tidal basin 42\n"}}});
#endif
    ASSERT_EQ(again.status, 0) << again.err;
    std::string other = read_file(dir / "other.key");
    for (const char* label : {"argon2id-salt ", "xchacha20poly1305-nonce ", "sealed-seed "}) {
        size_t at = secret.find(label);
        ASSERT_NE(at, std::string::npos) << label;
        std::string value = secret.substr(at, secret.find('\n', at) - at);
        EXPECT_EQ(other.find(value), std::string::npos) << label;
    }
}

// "keygen vendor.key" names the pair, as "keygen vendor" does.
TEST(QdReleaseKeygen, ANameEndingInKeyOrPubNamesThePair)
{
    for (const char* name : {"vendor", "vendor.key", "vendor.pub"}) {
        TempDir dir;
        ToolRun run = run_tool({"keygen", "--no-passphrase", (dir / name).string()});
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_TRUE(exists_entry(dir / "vendor.key")) << name;
        EXPECT_TRUE(exists_entry(dir / "vendor.pub")) << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
            << name << ": no " << name << ".key or " << name << ".pub beside the pair";
    }
    TempDir dir;
    EXPECT_EQ(run_tool({"keygen", "--no-passphrase", (dir / ".key").string()}).status, 2);
}

TEST(QdReleaseKeygen, WithoutAPassphraseSourceOrTerminalWritesNothing)
{
    TempDir dir;
    ToolRun run = run_tool({"keygen", (dir / "vendor").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no terminal"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--no-passphrase"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(dir.path()));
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
    write_release_files(release.path(),
                        release_files_trusting(read_file(dir / "vendor.pub").substr(0, 64)));
    ASSERT_EQ(run_tool({"manifest", release.path().string()}).status, 0);

    // The public key for the secret one is a mistake of the command line.
    const std::pair<const char*, int> keys[] = {{"vendor.pub", 2}, {"missing.key", 1}};
    for (const auto& [key, status] : keys) {
        ToolRun run = run_tool({"sign", release.path().string(), (dir / key).string()});
        EXPECT_EQ(run.status, status) << key;
        EXPECT_NE(run.err.find(key), std::string::npos) << run.err;
        EXPECT_FALSE(exists_entry(release / "native-integrity.sig")) << key;
        EXPECT_FALSE(has_temporary_file(release.path())) << key;
    }

    ToolRun signed_run = run_tool({"sign", release.path().string(), (dir / "vendor.key").string()});
    ASSERT_EQ(signed_run.status, 0) << signed_run.err;
    EXPECT_EQ(read_file(release / "native-integrity.sig").size(), 64u);
}
