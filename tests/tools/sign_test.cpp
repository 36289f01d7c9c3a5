// qd-release sign refuses to sign what the launcher would refuse: a tree that
// no longer matches its manifest (each file that differs named) and
// deliverables that trust another key (the key ids named), writing nothing;
// --allow-other-key signs for other deliverables anyway and says so.
#include <sodium.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/test_release_key.h"
#include "tests/support/test_signing.h"
#include "tests/tools/signed_release.h"

namespace fs = std::filesystem;

namespace {

const char OTHER_KEY[] = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// The deliverable at path replaced, and the manifest made again, so that
// only the key stands in the way.
void replace_deliverable(SignedRelease& r, const std::string& path, const std::string& contents)
{
    write_file(r.release / path, contents);
    ASSERT_EQ(run_tool({"manifest", r.dir()}).status, 0);
}

struct SignCase {
    const char* name;
    std::function<void(SignedRelease& release)> arrange;
    bool allow_other_key;
    int status;
    std::vector<std::string> said;     // on standard error, in order ("VENDOR": the key's id)
    std::vector<std::string> not_said; // none of these
    std::vector<std::string> options = {}; // more options for sign
};

// A file that manifest was told to leave out.
void add_excluded_file(SignedRelease& r)
{
    write_file(r.release / "Quillarden.pdb", "symbols");
    ASSERT_EQ(run_tool({"manifest", "--exclude", "*.pdb", r.dir()}).status, 0);
}

const SignCase SIGN_CASES[] = {
    {"a file changed since the manifest",
     [](SignedRelease& r) { write_file(r.release / "varnel.json", "{\"varnel\": 2}\n"); }, false, 1,
     {"qd-release: not signed: \"varnel.json\" changed since the manifest was written\n",
      "no longer matches its manifest (1 file differs): run 'qd-release manifest' again; nothing "
      "was written"},
     {"osterly.json"}},
    {"a file added outside the runtime directories",
     [](SignedRelease& r) { write_file(r.release / "extra.txt", "x"); }, false, 1,
     {"\"extra.txt\" added since the manifest was written"}, {}},
    {"a file removed",
     [](SignedRelease& r) { fs::remove(r.release / "_brannock/lib/helpers.py"); }, false, 1,
     {"\"_brannock/lib/helpers.py\" removed since the manifest was written"}, {}},
    {"four files differing, each named in byte order",
     [](SignedRelease& r) {
         write_file(r.release / "varnel.json", "{}\n");
         write_file(r.release / "_brannock/new.py", "");
         fs::remove(r.release / "_brannock/lib/helpers.py");
         write_file(r.release / "mql5/Other.ex5", "");
     },
     false, 1,
     {"\"_brannock/lib/helpers.py\" removed since", "\"_brannock/new.py\" added since",
      "\"mql5/Other.ex5\" added since", "\"varnel.json\" changed since", "(4 files differ)"},
     {}},
    {"a tree that manifest refuses",
     [](SignedRelease& r) { make_link_or_skip("runtime.py", r.release / "_brannock/link.py"); },
     false, 1,
     {"\"_brannock/link.py\" is a link or another reparse point", "1 problem in ", "which 'qd-release manifest' refuses"},
     {}},
    {"a manifest written by hand in another form",
     [](SignedRelease& r) {
         std::string manifest = read_file(r.release / "native-integrity.txt");
         write_file(r.release / "native-integrity.txt",
                    "QUILLARDEN-NATIVE-MANIFEST-1\r\n" + manifest.substr(29));
     },
     false, 1, {"cannot be read as one", "line 1 of the manifest"}, {}},
    {"a changed file is refused with --allow-other-key too",
     [](SignedRelease& r) { write_file(r.release / "osterly.json", "{}\n"); }, true, 1,
     {"\"osterly.json\" changed since"}, {"signing anyway"}},
    {"a launcher of a test-key build",
     [](SignedRelease& r) {
         replace_deliverable(r, "Quillarden.exe",
                             elf_file({{".qdkey", key_record(TEST_RELEASE_PUBLIC_KEY_HEX, TEST_KEY_FLAG)}}));
     },
     false, 1,
     {"qd-release: not signed: Quillarden.exe trusts key id 87f366d8ccae0830 (a TEST-KEY build), "
      "not key id VENDOR, the key this signs with: the launcher would refuse this release (exit "
      "status 72)\n",
      "do not trust the key this signs with; nothing was written (--allow-other-key signs anyway"},
     {"qd_verify.dll"}},
    {"a library trusting another key",
     [](SignedRelease& r) {
         replace_deliverable(r, "qd_verify.dll", elf_file({{".qdkey", key_record(OTHER_KEY, 0)}}));
     },
     false, 1,
     {"qd_verify.dll trusts key id 6ec9e955a19ba3c9, not key id VENDOR",
      "the library's qd_verify_release would answer no"},
     {"Quillarden.exe"}},
    {"a launcher whose key cannot be read",
     [](SignedRelease& r) { replace_deliverable(r, "Quillarden.exe", "launcher"); }, false, 1,
     {"which key Quillarden.exe trusts cannot be told: ", "it is neither an ELF nor a PE file"},
     {"qd_verify.dll"}},
    {"both deliverables trusting another key, signed anyway",
     [](SignedRelease& r) {
         for (const char* path : {"Quillarden.exe", "qd_verify.dll"})
             replace_deliverable(r, path, elf_file({{".qdkey", key_record(OTHER_KEY, 0)}}));
     },
     true, 0,
     {"qd-release: warning: Quillarden.exe trusts key id 6ec9e955a19ba3c9, not key id VENDOR",
      "qd-release: warning: qd_verify.dll trusts key id 6ec9e955a19ba3c9, not key id VENDOR",
      "qd-release: warning: signing anyway (--allow-other-key)"},
     {"not signed"}},
    {"the paths manifest left out, left out again",
     add_excluded_file, false, 0, {}, {"Quillarden.pdb", "not signed"}, {"--exclude", "*.pdb"}},
    {"the paths manifest left out, not left out",
     add_excluded_file, false, 1,
     {"\"Quillarden.pdb\" added since the manifest was written"}, {}},
};

void PrintTo(const SignCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string naming_vendor(std::string text, const std::string& vendor)
{
    for (size_t at = text.find("VENDOR"); at != std::string::npos; at = text.find("VENDOR"))
        text.replace(at, 6, vendor);
    return text;
}

bool signature_verifies(const SignedRelease& r)
{
    std::string manifest = read_file(r.release / "native-integrity.txt");
    std::string signature = read_file(r.release / "native-integrity.sig");
    std::vector<uint8_t> key = decode_hex(read_file(r.public_key()).substr(0, 64));
    return signature.size() == 64 &&
           crypto_sign_verify_detached((const uint8_t*)signature.data(),
                                       (const uint8_t*)manifest.data(), manifest.size(),
                                       key.data()) == 0;
}

class QdReleaseSignRefusal : public ::testing::TestWithParam<SignCase> {};

TEST_P(QdReleaseSignRefusal, SignsOnlyWhatTheLauncherWouldAccept)
{
    const SignCase& c = GetParam();
    SignedRelease signed_release;
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    c.arrange(signed_release);
    if (::testing::Test::IsSkipped())
        return;
    const std::string signature_before = read_file(signed_release.release / "native-integrity.sig");
    std::vector<std::string> args = {"sign", signed_release.dir(), signed_release.key()};
    if (c.allow_other_key)
        args.insert(args.begin() + 1, "--allow-other-key");
    args.insert(args.begin() + 1, c.options.begin(), c.options.end());
    ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string vendor = key_id_of(read_file(signed_release.public_key()));
    std::vector<std::string> said;
    for (const std::string& words : c.said)
        said.push_back(naming_vendor(words, vendor));
    expect_in_order(run.err, said);
    for (const std::string& words : c.not_said)
        EXPECT_EQ(run.err.find(words), std::string::npos) << "unexpected " << words << " in: " << run.err;
    EXPECT_FALSE(has_temporary_file(signed_release.release.path()));
    if (c.status == 0) {
        EXPECT_NE(run.out.find("(key id " + vendor + ")"), std::string::npos) << run.out;
        EXPECT_TRUE(signature_verifies(signed_release));
    } else {
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_file(signed_release.release / "native-integrity.sig"), signature_before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseSignRefusal, ::testing::ValuesIn(SIGN_CASES),
                         CaseName());

} // namespace
