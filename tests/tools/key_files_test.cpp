// Secret keys as sign reads them: what is read leniently and what is refused
// (with a message that names the line and never quotes the key), where a key
// and its passphrase may come from, the owner-only rule, the passphrase
// command and the terminal.
#include <ctype.h>
#include <sodium.h>
#include <stdio.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"

namespace fs = std::filesystem;

static const char PASSPHRASE[] = "orchard lantern 7";
static const char PLAIN_HEADER[] = "QUILLARDEN-RELEASE-SECRET-KEY-1";

// A release with its manifest, to sign with the keys under test. Its
// deliverables trust the test key, and the keys are many: signed with
// --allow-other-key.
struct SigningSetup {
    TempDir keys;
    TempDir release;
    SigningSetup()
    {
        write_release_files(release.path(), release_files_trusting(TEST_RELEASE_PUBLIC_KEY_HEX));
        EXPECT_EQ(run_tool({"manifest", dir()}).status, 0);
    }
    std::string dir() const { return release.path().string(); }
    bool signed_now() const { return exists_entry(release / "native-integrity.sig"); }
    // The signature, if any, verifies under public_key_hex.
    bool signature_verifies(const std::string& public_key_hex) const
    {
        std::string manifest = read_file(release / "native-integrity.txt");
        std::string signature = read_file(release / "native-integrity.sig");
        std::vector<uint8_t> key = decode_hex(public_key_hex.substr(0, 64));
        return signature.size() == 64 &&
               crypto_sign_verify_detached((const uint8_t*)signature.data(),
                                           (const uint8_t*)manifest.data(), manifest.size(),
                                           key.data()) == 0;
    }
    // Writes an owner-only key file.
    fs::path key_file(const std::string& name, const std::string& text) const
    {
        fs::path path = keys / name;
        write_file(path, text);
        make_owner_only(path);
        return path;
    }
};

static std::string plain_key_text()
{
    return std::string(PLAIN_HEADER) + "\n" + TEST_RELEASE_KEY_SEED_HEX + "\n";
}

static std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Every line end written as end instead of a line feed.
static std::string with_line_ends(const std::string& text, const std::string& end)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? end : std::string(1, c);
    return out;
}

// A sealed key of PASSPHRASE, made once by the tool: Argon2id is not free.
static const std::string& sealed_key_text()
{
    static std::string text;
    if (text.empty()) {
        TempDir dir;
        make_sealed_key_pair(dir / "sealed", PASSPHRASE);
        text = read_file(dir / "sealed.key");
    }
    return text;
}

static std::string sealed_public_key()
{
    const std::string& text = sealed_key_text();
    size_t at = text.find("public-key ") + 11;
    return text.substr(at, 64);
}

struct KeyTextCase {
    const char* name;
    std::function<std::string()> text;
    bool sealed;                   // signed with PASSPHRASE from a variable
    std::vector<std::string> said; // empty: read and signed; else each in the refusal
    int status = 1;                // of a refusal: 2 for the wrong kind of key
};

static const KeyTextCase KEY_TEXT_CASES[] = {
    {"plain key as written", plain_key_text, false, {}},
    {"no final line feed", [] { return plain_key_text().substr(0, plain_key_text().size() - 1); },
     false, {}},
    {"CR LF line ends", [] { return with_line_ends(plain_key_text(), "\r\n"); }, false, {}},
    {"blanks at the ends of lines", [] { return with_line_ends(plain_key_text(), " \t \n"); }, false, {}},
    {"empty lines at the end", [] { return plain_key_text() + "\n\r\n  \n"; }, false, {}},
    {"upper-case digits",
     [] {
         std::string text = plain_key_text();
         for (size_t i = sizeof PLAIN_HEADER; i < text.size(); i++)
             text[i] = (char)toupper((unsigned char)text[i]);
         return text;
     },
     false, {}},
    {"sealed key as written", [] { return sealed_key_text(); }, true, {}},
    {"sealed key with CR LF and no final line feed",
     [] {
         std::string text = with_line_ends(sealed_key_text(), "\r\n");
         return text.substr(0, text.size() - 2);
     },
     true, {}},

    {"empty", [] { return std::string(); }, false, {"is empty"}},
    {"only blank lines", [] { return std::string("\n \n\r\n"); }, false, {"is empty"}},
    {"a public key", [] { return std::string(TEST_RELEASE_PUBLIC_KEY_HEX) + "\n"; }, false,
     {"holds a public key, not a secret key"}, 2},
    {"another file", [] { return std::string("[settings]\nkey = 1\n"); }, false,
     {"line 1: expected \"QUILLARDEN-RELEASE-SECRET-KEY-1\"", "not a qd-release secret key"}},
    {"a later format", [] { return replaced(plain_key_text(), "KEY-1", "KEY-9"); }, false,
     {"line 1", "a format this qd-release does not know"}},
    {"byte order mark", [] { return "\xEF\xBB\xBF" + plain_key_text(); }, false, {"byte order mark"}},
    {"seed one digit short", [] { return replaced(plain_key_text(), "7a\n", "7\n"); }, false,
     {"line 2: expected the seed as 64 hexadecimal digits; found 63 characters"}},
    {"seed with a letter that is no digit", [] { return replaced(plain_key_text(), "6ce1", "6cx1"); },
     false, {"line 2", "not a hexadecimal digit"}},
    {"seed indented", [] { return replaced(plain_key_text(), "\n6ce1", "\n 6ce1"); }, false,
     {"line 2 begins with a blank"}},
    {"blank line before the seed", [] { return replaced(plain_key_text(), "\n6ce1", "\n\n6ce1"); },
     false, {"line 2 is empty"}},
    {"no seed", [] { return std::string(PLAIN_HEADER) + "\n"; }, false,
     {"ends after line 1; line 2 should hold the seed"}},
    {"a line after the seed", [] { return plain_key_text() + "more\n"; }, false,
     {"line 3: expected the end of the key"}},
    {"a header in other letter case",
     [] { return replaced(plain_key_text(), "QUILLARDEN-RELEASE", "Quillarden-Release"); }, false,
     {"line 1: expected"}},
    {"more than 4096 bytes", [] { return plain_key_text() + std::string(4096, '\n'); }, false,
     {"more than 4096 bytes"}},
    {"sealed key with a changed opslimit",
     [] { return replaced(sealed_key_text(), "argon2id-opslimit 2", "argon2id-opslimit 3"); }, true,
     {"wrong passphrase", "or the file was changed"}},
    {"sealed key with a changed public key line",
     [] {
         std::string key = sealed_public_key();
         std::string other = key;
         other[0] = other[0] == 'a' ? 'b' : 'a';
         return replaced(sealed_key_text(), "public-key " + key, "public-key " + other);
     },
     true, {"wrong passphrase", "or the file was changed"}},
    {"sealed key asking for too much memory",
     [] { return replaced(sealed_key_text(), "argon2id-memlimit 67108864", "argon2id-memlimit 1099511627776"); },
     true, {"line 4: expected \"argon2id-memlimit\", a space and a decimal number from 8192 to 1073741824"}},
    {"sealed key with its lines out of order",
     [] { return replaced(sealed_key_text(), "argon2id-opslimit", "argon2id-memlimit"); }, true,
     {"line 3: expected \"argon2id-opslimit\""}},
    {"sealed key without its sealed seed",
     [] { return sealed_key_text().substr(0, sealed_key_text().find("sealed-seed")); }, true,
     {"ends after line 6; line 7 should hold \"sealed-seed\""}},
};

static void PrintTo(const KeyTextCase& key_case, std::ostream* out)
{
    *out << key_case.name;
}

class QdReleaseKeyText : public ::testing::TestWithParam<KeyTextCase> {};

TEST_P(QdReleaseKeyText, IsReadWhereHarmlessAndRefusedWithTheReason)
{
    SigningSetup setup;
    std::string text = GetParam().text();
    fs::path key = setup.key_file("vendor.key", text);
    ToolRun run = run_tool({"sign", "--allow-other-key", "--passphrase-env", "PASSPHRASE", setup.dir(), key.string()},
                           ToolInput{"", {{"PASSPHRASE", PASSPHRASE}}, {}});
    if (GetParam().said.empty()) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(setup.signature_verifies(GetParam().sealed ? sealed_public_key()
                                                               : TEST_RELEASE_PUBLIC_KEY_HEX));
        return;
    }
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_FALSE(setup.signed_now());
    EXPECT_NE(run.err.find(key.string()), std::string::npos) << "names the file: " << run.err;
    for (const std::string& words : GetParam().said)
        EXPECT_NE(run.err.find(words), std::string::npos) << "expected " << words << " in: " << run.err;
    // No message quotes the key: neither the seed nor the sealed seed.
    for (const std::string& secret : {std::string(TEST_RELEASE_KEY_SEED_HEX).substr(0, 16),
                                      sealed_key_text().substr(sealed_key_text().find("sealed-seed ") + 12, 16)})
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseKeyText, ::testing::ValuesIn(KEY_TEXT_CASES), CaseName());

// ---- Owner-only key files -------------------------------------------------------

struct ModeCase {
    mode_t mode;
    bool accepted;
};

TEST(QdReleaseKeyFile, OnlyAnOwnerOnlyFileIsReadWithTheFixInTheRefusal)
{
    QD_POSIX_ONLY("file modes (Windows: the access lists of tests/tools/host_test.cpp)");
#ifndef _WIN32
    const ModeCase cases[] = {
        {0600, true}, {0400, true}, {0700, true},  {0640, false},
        {0604, false}, {0620, false}, {0602, false}, {0666, false},
    };
    for (const ModeCase& mode_case : cases) {
        SigningSetup setup;
        fs::path key = setup.key_file("vendor.key", plain_key_text());
        ASSERT_EQ(chmod(key.c_str(), mode_case.mode), 0);
        ToolRun run = run_tool({"sign", "--allow-other-key", setup.dir(), key.string()});
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", (unsigned)mode_case.mode);
        if (mode_case.accepted) {
            EXPECT_EQ(run.status, 0) << mode << ": " << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 1) << mode;
        EXPECT_FALSE(setup.signed_now()) << mode;
        EXPECT_NE(run.err.find(std::string("(mode ") + mode + ")"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("chmod 600 " + key.string()), std::string::npos) << run.err;
    }
#endif
}

TEST(QdReleaseKeyFile, ALinkIsRefused)
{
    SigningSetup setup;
    fs::path key = setup.key_file("vendor.key", plain_key_text());
    std::string why;
    if (!make_file_symlink(key, setup.keys / "link.key", &why))
        GTEST_SKIP() << why;
    ToolRun run = run_tool({"sign", "--allow-other-key", setup.dir(), (setup.keys / "link.key").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("symbolic link"), std::string::npos) << run.err;
}

// ---- Where the key and the passphrase come from -----------------------------------

struct SourceCase {
    const char* name;
    std::vector<std::string> options; // before DIR; "KEYFILE" after DIR means the key file
    ToolInput input;                  // "KEY" in it stands for the sealed key's text
    std::vector<std::string> said;    // empty: signed; else each in the refusal
    int status = 1;
};

static std::string expanded(const std::string& value)
{
    return value == "KEY" ? sealed_key_text() : value;
}

static const SourceCase SOURCE_CASES[] = {
    {"key file, passphrase from a variable", {"--passphrase-env", "PW", "KEYFILE"},
     {"", {{"PW", PASSPHRASE}}, {}}, {}},
    {"key file, passphrase from standard input", {"--passphrase-fd", "0", "KEYFILE"},
     {std::string(PASSPHRASE) + "\n", {}, {}}, {}},
    {"key file, passphrase from a descriptor with CR LF", {"--passphrase-fd=3", "KEYFILE"},
     {"", {}, {{3, std::string(PASSPHRASE) + "\r\n"}}}, {}},
    {"key file, passphrase from a descriptor without a line feed", {"--passphrase-fd", "3", "KEYFILE"},
     {"", {}, {{3, PASSPHRASE}}}, {}},
    {"key from standard input", {"--passphrase-env", "PW", "-"}, {"KEY", {{"PW", PASSPHRASE}}, {}}, {}},
    {"key from a variable", {"--key-env", "QD_KEY", "--passphrase-env", "PW"},
     {"", {{"QD_KEY", "KEY"}, {"PW", PASSPHRASE}}, {}}, {}},
    {"key from a descriptor, passphrase from another", {"--key-fd", "4", "--passphrase-fd", "5"},
     {"", {}, {{4, "KEY"}, {5, PASSPHRASE}}}, {}},

    {"wrong passphrase", {"--passphrase-env", "PW", "KEYFILE"}, {"", {{"PW", "orchard lantern 8"}}, {}},
     {"wrong passphrase for", "(key id "}},
    {"passphrase of two lines", {"--passphrase-fd", "3", "KEYFILE"},
     {"", {}, {{3, std::string(PASSPHRASE) + "\nsecond\n"}}}, {"descriptor 3 has more than one line"}},
    {"empty passphrase", {"--passphrase-env", "PW", "KEYFILE"}, {"", {{"PW", ""}}, {}},
     {"the environment variable PW is empty"}},
    {"variable not set", {"--passphrase-env", "QD_UNSET_PASSPHRASE", "KEYFILE"}, {},
     {"the environment variable QD_UNSET_PASSPHRASE is not set"}},
    {"descriptor not open", {"--passphrase-fd", "7", "KEYFILE"}, {}, {"cannot read descriptor 7"}},
    {"key variable not set", {"--key-env", "QD_UNSET_KEY", "--passphrase-env", "PW"},
     {"", {{"PW", PASSPHRASE}}, {}}, {"the environment variable QD_UNSET_KEY is not set"}},
    {"no passphrase source and no terminal", {"KEYFILE"}, {},
     {"is sealed with a passphrase, and there is no terminal", "--passphrase-env NAME"}},

    {"key and passphrase both from standard input", {"--passphrase-fd", "0", "-"}, {},
     {"cannot both be read from standard input"}, 2},
    {"key and passphrase from one descriptor", {"--key-fd", "3", "--passphrase-fd", "3"}, {},
     {"cannot both be read from descriptor 3"}, 2},
    {"a key file and a key variable", {"--key-env", "QD_KEY", "KEYFILE"}, {}, {"sign takes DIR"}, 2},
    {"two passphrase sources", {"--passphrase-env", "PW", "--passphrase-fd", "3", "KEYFILE"}, {},
     {"two sources"}, 2},
    {"standard output as a source", {"--passphrase-fd", "1", "KEYFILE"}, {}, {"standard output"}, 2},
    {"a descriptor that is no number", {"--key-fd", "three"}, {}, {"descriptor number"}, 2},
    {"an option of another command", {"--new-passphrase-env", "PW", "KEYFILE"}, {},
     {"unknown option --new-passphrase-env"}, 2},
};

static void PrintTo(const SourceCase& source_case, std::ostream* out)
{
    *out << source_case.name;
}

class QdReleaseKeySource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(QdReleaseKeySource, SignsFromEachSourceAndRefusesConfusion)
{
    if (!GetParam().input.descriptors.empty())
        QD_POSIX_ONLY("a descriptor beyond the standard three");
    SigningSetup setup;
    fs::path key = setup.key_file("vendor.key", sealed_key_text());
    std::vector<std::string> args = {"sign", "--allow-other-key"};
    bool key_file = false;
    for (const std::string& option : GetParam().options) {
        if (option == "KEYFILE" || option == "-")
            key_file = true;
        else
            args.push_back(option);
    }
    args.push_back(setup.dir());
    if (key_file)
        args.push_back(GetParam().options.back() == "-" ? "-" : key.string());
    ToolInput input = GetParam().input;
    input.standard_input = expanded(input.standard_input);
    for (auto& variable : input.environment)
        variable.second = expanded(variable.second);
    for (auto& descriptor : input.descriptors)
        descriptor.second = expanded(descriptor.second);

    ToolRun run = run_tool(args, input);
    if (GetParam().said.empty()) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(setup.signature_verifies(sealed_public_key()));
        EXPECT_NE(run.out.find("(key id " + key_id_of(sealed_public_key()) + ")"), std::string::npos)
            << run.out;
    } else {
        EXPECT_EQ(run.status, GetParam().status) << run.err;
        EXPECT_FALSE(setup.signed_now());
        for (const std::string& words : GetParam().said)
            EXPECT_NE(run.err.find(words), std::string::npos) << "expected " << words << " in: " << run.err;
    }
    EXPECT_EQ(run.out.find(PASSPHRASE), std::string::npos);
    EXPECT_EQ(run.err.find(PASSPHRASE), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseKeySource, ::testing::ValuesIn(SOURCE_CASES), CaseName());

// ---- qd-release passphrase ------------------------------------------------------------

static ToolRun sign_with(const SigningSetup& setup, const fs::path& key, const std::string& passphrase)
{
    return run_tool({"sign", "--allow-other-key", "--passphrase-env", "PW", setup.dir(), key.string()},
                    ToolInput{"", {{"PW", passphrase}}, {}});
}

TEST(QdReleasePassphrase, ChangesThePassphraseAndKeepsTheKey)
{
    QD_POSIX_ONLY("a descriptor beyond the standard three, and file modes");
#ifndef _WIN32
    SigningSetup setup;
    make_sealed_key_pair(setup.keys / "vendor", "first passphrase");
    fs::path key = setup.keys / "vendor.key";
    std::string public_key = read_file(setup.keys / "vendor.pub");

    ToolRun changed = run_tool({"passphrase", "--passphrase-env", "OLD", "--new-passphrase-fd", "3",
                                key.string()},
                               ToolInput{"", {{"OLD", "first passphrase"}}, {{3, "second passphrase\n"}}});
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(changed.out.find("key id " + key_id_of(public_key)), std::string::npos) << changed.out;
    struct stat info;
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_FALSE(has_temporary_file(setup.keys.path()));
    EXPECT_EQ(read_file(setup.keys / "vendor.pub"), public_key);

    ToolRun old_one = sign_with(setup, key, "first passphrase");
    EXPECT_EQ(old_one.status, 1);
    EXPECT_NE(old_one.err.find("wrong passphrase"), std::string::npos) << old_one.err;
    ASSERT_EQ(sign_with(setup, key, "second passphrase").status, 0);
    EXPECT_TRUE(setup.signature_verifies(public_key));

    // A wrong current passphrase changes nothing.
    std::string before = read_file(key);
    ToolRun wrong = run_tool({"passphrase", "--passphrase-env", "OLD", "--new-passphrase-env", "NEW",
                              key.string()},
                             ToolInput{"", {{"OLD", "first passphrase"}, {"NEW", "third"}}, {}});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(read_file(key), before);
#endif
}

TEST(QdReleasePassphrase, RemovesAndAddsTheSeal)
{
    SigningSetup setup;
    make_sealed_key_pair(setup.keys / "vendor", "first passphrase");
    fs::path key = setup.keys / "vendor.key";
    std::string public_key = read_file(setup.keys / "vendor.pub");

    ToolRun plain = run_tool({"passphrase", "--passphrase-env", "OLD", "--no-passphrase", key.string()},
                             ToolInput{"", {{"OLD", "first passphrase"}}, {}});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(read_file(key).compare(0, 32, std::string(PLAIN_HEADER) + "\n"), 0);
    ASSERT_EQ(run_tool({"sign", "--allow-other-key", setup.dir(), key.string()}).status, 0);
    EXPECT_TRUE(setup.signature_verifies(public_key));

    ToolRun sealed = run_tool({"passphrase", "--new-passphrase-env", "NEW", key.string()},
                              ToolInput{"", {{"NEW", "new passphrase"}}, {}});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(run_tool({"sign", "--allow-other-key", setup.dir(), key.string()}).status, 1);
    EXPECT_EQ(sign_with(setup, key, "new passphrase").status, 0);
}

// ---- The terminal ----------------------------------------------------------------------

TEST(QdReleaseTerminal, AsksTwiceWithoutEchoAndSealsWithTheAnswer)
{
    QD_POSIX_ONLY("a pseudo-terminal");
    TempDir dir;
    std::string shown;
    ToolRun run = run_tool_on_terminal({"keygen", (dir / "vendor").string()},
                                       {{"Passphrase for the new key", "hidden words 9"},
                                        {"The same passphrase again: ", "hidden words 9"}},
                                       &shown);
    ASSERT_EQ(run.status, 0) << run.err << shown;
    EXPECT_EQ(shown.find("hidden"), std::string::npos) << "echoed: " << shown;

    SigningSetup setup;
    std::string public_key = read_file(dir / "vendor.pub");
    ToolRun signed_run = run_tool_on_terminal({"sign", "--allow-other-key", setup.dir(), (dir / "vendor.key").string()},
                                              {{"(key id " + key_id_of(public_key) + "): ",
                                                "hidden words 9"}},
                                              &shown);
    EXPECT_EQ(signed_run.status, 0) << signed_run.err << shown;
    EXPECT_EQ(shown.find("hidden"), std::string::npos) << "echoed: " << shown;
    EXPECT_TRUE(setup.signature_verifies(public_key));
}

// Two answers that differ are asked again, up to three times; the key is
// sealed with the pair that agreed.
TEST(QdReleaseTerminal, TwoDifferentAnswersAreAskedAgain)
{
    QD_POSIX_ONLY("a pseudo-terminal");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> answers; // first, then again
        int status;
        size_t retries;   // "try again" shown this many times
        std::string said; // in standard error when refused
    };
    const Case cases[] = {
        {"differ once, then agree", {{"one thing", "another"}, {"dune harbour 3", "dune harbour 3"}}, 0, 1, ""},
        {"differ twice, then agree",
         {{"a", "b"}, {"c", "d"}, {"dune harbour 3", "dune harbour 3"}}, 0, 2, ""},
        {"differ three times", {{"a", "b"}, {"c", "d"}, {"e", "f"}}, 1, 2,
         "the two passphrases differed 3 times; nothing was written"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<TerminalExchange> exchanges;
        for (const auto& [first, again] : c.answers) {
            exchanges.push_back({"Passphrase for the new key", first});
            exchanges.push_back({"The same passphrase again: ", again});
        }
        std::string shown;
        ToolRun run = run_tool_on_terminal({"keygen", (dir / "vendor").string()}, exchanges, &shown);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err << shown;
        const std::string retry = "The two passphrases differ; try again.";
        size_t retries = 0;
        for (size_t at = shown.find(retry); at != std::string::npos; at = shown.find(retry, at + 1))
            retries++;
        EXPECT_EQ(retries, c.retries) << c.name << ": " << shown;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ": " << run.err;
            EXPECT_EQ(run.err.find("--passphrase-env"), std::string::npos) << c.name << ": " << run.err;
            EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;
            continue;
        }
        SigningSetup setup;
        ToolRun signed_run = run_tool({"sign", "--allow-other-key", "--passphrase-env", "PW", setup.dir(),
                                       (dir / "vendor.key").string()},
                                      ToolInput{"", {{"PW", "dune harbour 3"}}, {}});
        EXPECT_EQ(signed_run.status, 0) << c.name << ": " << signed_run.err;
    }
}

// A passphrase that does not open a sealed key is asked again at the
// terminal, up to three times; one from a variable is not
// (QdReleasePassphrase.ChangesThePassphraseAndKeepsTheKey).
TEST(QdReleaseTerminal, AWrongPassphraseIsAskedAgain)
{
    QD_POSIX_ONLY("a pseudo-terminal");
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        int status;
        size_t retries; // "try again" shown this many times
    };
    const Case cases[] = {
        {"wrong once", {"mistyped", "right words 7"}, 0, 1},
        {"wrong twice", {"mistyped", "again mistyped", "right words 7"}, 0, 2},
        {"wrong three times", {"a", "b", "c"}, 1, 2},
    };
    for (const Case& c : cases) {
        SigningSetup setup;
        make_sealed_key_pair(setup.keys / "vendor", "right words 7");
        const std::string public_key = read_file(setup.keys / "vendor.pub");
        std::vector<TerminalExchange> exchanges;
        for (const std::string& answer : c.answers)
            exchanges.push_back({"(key id " + key_id_of(public_key) + "): ", answer});
        std::string shown;
        ToolRun run = run_tool_on_terminal(
            {"sign", "--allow-other-key", setup.dir(), (setup.keys / "vendor.key").string()},
            exchanges, &shown);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err << shown;
        const std::string retry = "The passphrase does not open the key; try again.";
        size_t retries = 0;
        for (size_t at = shown.find(retry); at != std::string::npos; at = shown.find(retry, at + 1))
            retries++;
        EXPECT_EQ(retries, c.retries) << c.name << ": " << shown;
        if (c.status == 0)
            EXPECT_TRUE(setup.signature_verifies(public_key)) << c.name;
        else
            EXPECT_NE(run.err.find("wrong passphrase"), std::string::npos) << c.name << ": " << run.err;
    }
}

// ---- Public key files --------------------------------------------------------------------

struct PublicKeyCase {
    const char* name;
    std::function<std::string(const std::string& digits)> text;
    std::string said; // empty: read; else in the refusal
    int status = 1;   // of a refusal: 2 for the wrong kind of key
};

static const PublicKeyCase PUBLIC_KEY_CASES[] = {
    {"as written", [](const std::string& d) { return d + "\n"; }, ""},
    {"no final line feed", [](const std::string& d) { return d; }, ""},
    {"CR LF and blanks", [](const std::string& d) { return d + " \t\r\n\r\n"; }, ""},
    {"upper-case digits",
     [](const std::string& d) {
         std::string text = d;
         for (char& c : text)
             c = (char)toupper((unsigned char)c);
         return text + "\n";
     },
     ""},
    {"empty", [](const std::string&) { return std::string(); }, "is empty"},
    {"a digit short", [](const std::string& d) { return d.substr(1) + "\n"; },
     "line 1: expected the public key as 64 hexadecimal digits; found 63 characters"},
    {"two keys", [](const std::string& d) { return d + "\n" + d + "\n"; },
     "line 2: expected the end of the key"},
    {"a secret key", [](const std::string&) { return plain_key_text(); },
     "is a secret key; give the public key", 2},
};

TEST(QdReleasePublicKeyFile, IsReadAsLenientlyAsASecretKey)
{
    SigningSetup setup;
    make_key_pair(setup.keys / "vendor");
    std::string digits = read_file(setup.keys / "vendor.pub").substr(0, 64);
    write_release_files(setup.release.path(), release_files_trusting(digits));
    ASSERT_EQ(run_tool({"manifest", setup.dir()}).status, 0);
    ASSERT_EQ(run_tool({"sign", setup.dir(), (setup.keys / "vendor.key").string()}).status, 0);

    for (const PublicKeyCase& key_case : PUBLIC_KEY_CASES) {
        fs::path file = setup.keys / "given.pub";
        write_file(file, key_case.text(digits));
        ToolRun run = run_tool({"check", setup.dir(), file.string()});
        if (key_case.said.empty()) {
            EXPECT_EQ(run.status, 0) << key_case.name << ": " << run.err;
        } else {
            EXPECT_EQ(run.status, key_case.status) << key_case.name;
            EXPECT_NE(run.err.find(file.string()), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(key_case.said), std::string::npos) << key_case.name << ": " << run.err;
            EXPECT_EQ(run.err.find(std::string(TEST_RELEASE_KEY_SEED_HEX).substr(0, 16)), std::string::npos);
        }
    }
}
