// The manifest's format: every rule of the header, the lines, the sizes and
// the signature, each case a signed installation that must be refused (or,
// at a limit, accepted). The limits on the number of lines and on the
// manifest's size are in manifest_limits_test.cpp.
#include <functional>

#include "tests/driver/driver_test_support.h"

namespace {

struct ManifestCase {
    const char* name;
    // Rewrites the manifest text of the standard installation; it is then signed.
    std::function<std::string(const std::string&)> rewrite;
    int expected;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string upper_hex_line(const std::string& manifest)
{
    // The first entry line's digest in capitals: the same value, refused.
    std::string out = manifest;
    for (size_t i = 29; i < 29 + 64; i++)
        out[i] = (char)toupper((unsigned char)out[i]);
    return out;
}

const ManifestCase kManifestCases[] = {
    {"intact", [](const std::string& m) { return m; }, 1},
    {"last_line_without_lf", [](const std::string& m) { return m.substr(0, m.size() - 1); }, 0},
    {"crlf_line_endings", [](const std::string& m) { return replace_all(m, "\n", "\r\n"); }, 0},
    {"header_lower_case",
     [](const std::string& m) { return replace_all(m, "QUILLARDEN-NATIVE-MANIFEST-1", "quillarden-native-manifest-1"); },
     0},
    {"header_version_changed",
     [](const std::string& m) { return replace_all(m, "MANIFEST-1\n", "MANIFEST-2\n"); }, 0},
    {"header_without_lf",
     [](const std::string& m) { return replace_all(m, "MANIFEST-1\n", "MANIFEST-1 "); }, 0},
    {"upper_case_hex_digest", upper_hex_line, 0},
    {"line_shorter_than_66_bytes",
     [](const std::string& m) { return m + std::string(64, '0') + " \n"; }, 0},
    {"no_space_at_offset_64",
     [](const std::string& m) { std::string out = m; out[29 + 64] = '\t'; return out; }, 0},
    {"blank_line", [](const std::string& m) { return m + "\n"; }, 0},
    {"non_hex_digit",
     [](const std::string& m) { std::string out = m; out[29 + 10] = 'g'; return out; }, 0},
    {"header_alone", [](const std::string&) { return std::string("QUILLARDEN-NATIVE-MANIFEST-1\n"); }, 0},
    {"header_and_one_lf",
     [](const std::string&) { return std::string("QUILLARDEN-NATIVE-MANIFEST-1\n\n"); }, 0},
    {"empty_manifest", [](const std::string&) { return std::string(); }, 0},
    {"invalid_utf8_in_path",
     [](const std::string& m) { return m + manifest_line(sha256_hex(""), "_brannock/\xC3\x28.py"); }, 0},
    {"overlong_utf8_slash_in_path",
     [](const std::string& m) { return m + manifest_line(sha256_hex(""), "_brannock\xC0\xAFx.py"); }, 0},
    {"path_breaking_a_byte_rule",
     [](const std::string& m) { return m + manifest_line(sha256_hex(""), "_brannock/../x.py"); }, 0},
    {"path_with_superscript_device_name",
     [](const std::string& m) { return m + manifest_line(sha256_hex(""), "_brannock/COM\xC2\xB9.py"); }, 0},
    {"path_of_4096_ascii_characters",
     [](const std::string& m) {
         std::string path = "_brannock/";
         while (path.size() < 4096)
             path += path.size() % 100 == 99 ? '/' : 'a';
         return m + manifest_line(sha256_hex(""), path);
     },
     0},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ManifestCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManifestFormat : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestFormat, SignedManifest)
{
    TestInstallation installation;
    installation.write();
    installation.write_manifest(GetParam().rewrite(manifest_for(installation.files)));
    EXPECT_EQ(GetParam().expected, verify_and_release(installation));
}

INSTANTIATE_TEST_SUITE_P(Rules, ManifestFormat, ::testing::ValuesIn(kManifestCases), CaseName());

TEST(ManifestSignature, WrongLengthOrKeyIsRefused)
{
    TestInstallation installation;
    installation.write();
    const std::string manifest = manifest_for(installation.files);
    const std::string signature = signature_of(manifest, test_release_key_pair());
    ASSERT_EQ(1, verify_and_release(installation));

    installation.write_release_files(manifest, signature.substr(0, 63));
    EXPECT_EQ(0, verify_and_release(installation)) << "63 bytes";
    installation.write_release_files(manifest, signature + "x");
    EXPECT_EQ(0, verify_and_release(installation)) << "65 bytes";
    installation.write_release_files(manifest, "");
    EXPECT_EQ(0, verify_and_release(installation)) << "empty";
    installation.write_manifest(manifest, random_key_pair());
    EXPECT_EQ(0, verify_and_release(installation)) << "another key";
}

TEST(ManifestSignature, AnyByteChangedAfterSigningIsRefused)
{
    TestInstallation installation;
    installation.write();
    const std::string manifest = manifest_for(installation.files);
    const std::string signature = signature_of(manifest, test_release_key_pair());
    for (size_t at : {(size_t)0, (size_t)5, (size_t)28, (size_t)29, (size_t)93, (size_t)100,
                      manifest.size() / 2, manifest.size() - 2, manifest.size() - 1}) {
        std::string changed = manifest;
        changed[at] ^= 0x01;
        installation.write_release_files(changed, signature);
        EXPECT_EQ(0, verify_and_release(installation)) << "byte " << at;
    }
    installation.write_release_files(manifest, signature);
    EXPECT_EQ(1, verify_and_release(installation));
}

} // namespace
