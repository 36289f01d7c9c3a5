// Deliverables whose section table tells a reader one key while the loader
// maps another: made here from the built launcher (ELF) and from PE files
// laid out as a linker lays them out, then patched the way an attacker would.
// inspect and check must refuse each, saying why, since what they would show
// is not what the code trusts. The one patch that no reading of the file can
// see (a renamed record whose magic is wiped, beside a decoy) is what
// check --reference is for.
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"

namespace fs = std::filesystem;

// The key a crafted file shows, and the key its code really trusts.
static const char CRAFTED_VENDOR_KEY[] = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
static const char ATTACKER_KEY[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

static uint64_t get_le(const std::string& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; i--)
        value = value << 8 | (uint8_t)bytes.at(at + (size_t)i);
    return value;
}

static void put_le(std::string* bytes, size_t at, int width, uint64_t value)
{
    for (int i = 0; i < width; i++)
        bytes->at(at + (size_t)i) = (char)(value >> (8 * i) & 0xFF);
}

// ---- ELF: the section header of .qdkey, read apart from the tool ----------------

static size_t elf_qdkey_header(const std::string& file)
{
    uint64_t table = get_le(file, 0x28, 8);
    uint64_t count = get_le(file, 0x3C, 2);
    uint64_t names = get_le(file, table + get_le(file, 0x3E, 2) * 64 + 24, 8);
    for (uint64_t i = 0; i < count; i++) {
        size_t header = table + i * 64;
        if (file.compare(names + get_le(file, header, 4), 7, std::string(".qdkey\0", 7)) == 0)
            return header;
    }
    ADD_FAILURE() << "no .qdkey section";
    return 0;
}

// The built launcher with a decoy record appended, and with point_header
// its .qdkey section header pointing at the decoy.
// "" when point_header and the built launcher is no ELF file (this build's is
// a PE file on Windows): the case skips then.
static std::string elf_with_decoy(const std::string& decoy, bool point_header)
{
    std::string file = read_file(QD_LAUNCHER);
    if (point_header && file.compare(0, 4, "\x7F" "ELF") != 0)
        return "";
    while (file.size() % 32 != 0)
        file.push_back('\0');
    if (point_header)
        put_le(&file, elf_qdkey_header(file) + 24, 8, file.size());
    return file + decoy;
}

// An ELF fixture with its one program header changed.
static std::string elf_with_segment(const std::function<void(std::string*, size_t)>& change)
{
    std::string file = elf_file({{".qdkey", key_record(CRAFTED_VENDOR_KEY, 0)}});
    change(&file, get_le(file, 0x20, 8));
    return file;
}

// ---- PE: the headers of a fixture, read apart from the tool ---------------------

static size_t pe_optional_header(const std::string& file)
{
    return get_le(file, 0x3C, 4) + 24;
}

static size_t pe_section_header(const std::string& file, size_t index)
{
    size_t coff = get_le(file, 0x3C, 4) + 4;
    return coff + 20 + get_le(file, coff + 16, 2) + index * 40;
}

// A PE file whose code trusts the attacker's key: a ".text" section and the
// record, in section 1.
static std::string pe_trusting_attacker()
{
    return pe_file({{".text", "code"}, {".qdkey", key_record(ATTACKER_KEY, 0)}});
}

// The real record's section renamed, and a new ".qdkey" section appended
// with a decoy record of shown_key; wipe_magic also clears the real record's
// magic.
static std::string pe_with_added_decoy(const std::string& shown_key, bool wipe_magic)
{
    std::string file = pe_trusting_attacker();
    size_t real = pe_section_header(file, 1);
    file.replace(real, 8, std::string(".rdata\0\0", 8));
    if (wipe_magic)
        file[get_le(file, real + 20, 4)] = 'X';

    size_t added = pe_section_header(file, 2);
    EXPECT_LE(added + 40, get_le(file, pe_section_header(file, 0) + 20, 4)) << "room for a header";
    const size_t coff = get_le(file, 0x3C, 4) + 4;
    const size_t optional = pe_optional_header(file);
    uint32_t address = (uint32_t)get_le(file, optional + 56, 4);
    std::string decoy = key_record(shown_key, 0);
    file.replace(added, 8, std::string(".qdkey\0\0", 8));
    put_le(&file, added + 8, 4, decoy.size());
    put_le(&file, added + 12, 4, address);
    put_le(&file, added + 16, 4, 0x200);
    put_le(&file, added + 20, 4, file.size());
    put_le(&file, added + 36, 4, 0x40000040);
    put_le(&file, coff + 2, 2, 3);
    put_le(&file, optional + 56, 4, address + 0x1000);
    return file + decoy + std::string(0x200 - decoy.size(), '\0');
}

// One .qdkey section whose PointerToRawData points 0x100 bytes into its raw
// data, at a decoy: the loader rounds the pointer down to the real record.
static std::string pe_with_unaligned_record()
{
    std::string contents = key_record(ATTACKER_KEY, 0);
    contents.resize(0x100, '\0');
    contents += key_record(CRAFTED_VENDOR_KEY, 0);
    std::string file = pe_file({{".qdkey", contents}});
    size_t header = pe_section_header(file, 0);
    put_le(&file, header + 8, 4, 56);
    put_le(&file, header + 16, 4, 0x100);
    put_le(&file, header + 20, 4, get_le(file, header + 20, 4) + 0x100);
    return file;
}

// The PE fixture [".text", ".qdkey"] with one change to its headers.
static std::string pe_with(const std::function<void(std::string*)>& change)
{
    std::string file = pe_file({{".text", "code"}, {".qdkey", key_record(CRAFTED_VENDOR_KEY, 0)}});
    change(&file);
    return file;
}

struct CraftedCase {
    const char* name;
    std::function<std::string()> file;
    std::string why; // in the refusal
};

static const CraftedCase CRAFTED_CASES[] = {
    {"ELF .qdkey header pointing at an appended decoy",
     [] { return elf_with_decoy(key_record(CRAFTED_VENDOR_KEY, 0), true); },
     "but the loader maps its address"},
    {"ELF decoy hiding the test-key flag",
     [] { return elf_with_decoy(key_record(TEST_RELEASE_PUBLIC_KEY_HEX, 0), true); },
     "but the loader maps its address"},
    {"ELF with a second record appended",
     [] { return elf_with_decoy(key_record(CRAFTED_VENDOR_KEY, 0), false); },
     "the key record's magic appears at offset"},
    {"ELF .qdkey in no loaded segment",
     [] { return elf_with_segment([](std::string* file, size_t) { put_le(file, 0x38, 2, 0); }); },
     "lies in no loaded segment"},
    {"ELF .qdkey in a writable segment",
     [] {
         return elf_with_segment([](std::string* file, size_t at) { put_le(file, at + 4, 4, 6); });
     },
     "writable segment"},
    {"PE real .qdkey renamed and a decoy .qdkey added", [] { return pe_with_added_decoy(CRAFTED_VENDOR_KEY, false); },
     "the key record's magic appears at offset"},
    {"PE .qdkey with an unaligned PointerToRawData", pe_with_unaligned_record,
     "PointerToRawData 0x300, not a multiple of the file alignment 0x200: the loader maps it "
     "from 0x200"},
    {"PE sections overlapping in the file",
     [] {
         return pe_with([](std::string* file) {
             put_le(file, pe_section_header(*file, 1) + 20, 4,
                    get_le(*file, pe_section_header(*file, 0) + 20, 4));
         });
     },
     "sections 0 (.text) and 1 (.qdkey) overlap in the file"},
    {"PE sections overlapping in memory",
     [] {
         return pe_with([](std::string* file) {
             put_le(file, pe_section_header(*file, 1) + 12, 4, 0x1000);
         });
     },
     "overlap in memory"},
    {"PE section past the image",
     [] {
         return pe_with([](std::string* file) {
             put_le(file, pe_optional_header(*file) + 56, 4, 0x2000);
         });
     },
     "ends past the image"},
    {"PE section past the end of the file",
     [] {
         return pe_with([](std::string* file) {
             put_le(file, pe_section_header(*file, 1) + 16, 4, 0x400);
         });
     },
     "past the end of the file"},
    {"PE section in the headers",
     [] {
         return pe_with([](std::string* file) { put_le(file, pe_section_header(*file, 0) + 20, 4, 0); });
     },
     "in the file's headers"},
    {"PE with more sections than any linker makes",
     [] {
         return pe_with([](std::string* file) { put_le(file, get_le(*file, 0x3C, 4) + 6, 2, 5000); });
     },
     "5000 sections, more than 4096"},
    {"PE file alignment the loader refuses",
     [] {
         return pe_with([](std::string* file) {
             put_le(file, pe_optional_header(*file) + 36, 4, 0x100);
         });
     },
     "file alignment 0x100 is not one the loader accepts"},
};

static void PrintTo(const CraftedCase& crafted, std::ostream* out)
{
    *out << crafted.name;
}

class QdReleaseCraftedKey : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(QdReleaseCraftedKey, InspectAndCheckRefuseWhatTheyCannotReadAsTheLoaderDoes)
{
    TempDir keys;
    TempDir release;
    make_key_pair(keys / "vendor");
    std::string vendor_key = read_file(keys / "vendor.pub").substr(0, 64);
    std::vector<ReleaseFile> files = release_files_trusting(vendor_key);
    const std::string crafted = GetParam().file();
    if (crafted.empty())
        GTEST_SKIP() << "this build's launcher is a PE file: the case points an ELF launcher's "
                        ".qdkey section header elsewhere";
    for (ReleaseFile& file : files) {
        if (file.path == "Quillarden.exe")
            file.contents = crafted;
    }
    write_release_files(release.path(), files);
    ASSERT_EQ(run_tool({"manifest", release.path().string()}).status, 0);
    ASSERT_EQ(run_tool({"sign", "--allow-other-key", release.path().string(),
                        (keys / "vendor.key").string()})
                  .status,
              0);
    const std::string launcher = (release / "Quillarden.exe").string();

    ToolRun inspect = run_tool({"inspect", launcher});
    EXPECT_EQ(inspect.status, 1) << inspect.out;
    EXPECT_EQ(inspect.out, "");
    EXPECT_NE(inspect.err.find(launcher + ": "), std::string::npos) << inspect.err;
    EXPECT_NE(inspect.err.find(GetParam().why), std::string::npos) << inspect.err;

    ToolRun check = run_tool({"check", release.path().string(), (keys / "vendor.pub").string()});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_EQ(check.out.find("Quillarden.exe trusts it"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("verified"), std::string::npos) << check.out;
    EXPECT_NE(check.err.find(GetParam().why), std::string::npos) << check.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseCraftedKey, ::testing::ValuesIn(CRAFTED_CASES),
                         CaseName());

// The files a linker makes pass, whatever the tests above refuse.
TEST(QdReleaseCraftedKey, AcceptsTheUnpatchedFiles)
{
    TempDir dir;
    const std::pair<const char*, std::string> files[] = {
        {"built launcher", read_file(QD_LAUNCHER)},
        {"built library", read_file(QD_LIBRARY)},
        {"PE fixture", pe_trusting_attacker()},
    };
    for (const auto& file : files) {
        write_file(dir / "deliverable", file.second);
        ToolRun run = run_tool({"inspect", (dir / "deliverable").string()});
        EXPECT_EQ(run.status, 0) << file.first << ": " << run.err;
    }
}

// check --reference: the deliverables byte for byte against a build of the
// same sources, in REF.
struct ReferenceCase {
    const char* name;
    // The release's Quillarden.exe for a vendor's key, made from the
    // reference's (null: the one the reference holds too).
    std::function<std::string(const std::string& vendor_key, const std::string& reference)> launcher;
    std::string library_tail; // appended to the reference's qd_verify.dll
    bool library_missing;     // the reference has no qd_verify.dll
    int status;
    std::vector<std::string> shown; // on standard error when refused, else on standard output
    std::vector<std::string> not_shown;
    // The reference's Quillarden.exe (null: the ELF file of release_files_trusting).
    std::function<std::string(const std::string& vendor_key)> reference_launcher;
    const char* launcher_place; // where REF holds it: "" (an installation), "bin/", "launcher/"
    const char* library_place;
};

static std::string pe_trusting(const std::string& key)
{
    return pe_file({{".qdkey", key_record(key, 0)}});
}

static const ReferenceCase REFERENCE_CASES[] = {
    {"the same bytes", nullptr, "", false, 0,
     {"Quillarden.exe is the reference build's ", "qd_verify.dll is the reference build's ",
      "verified"},
     {}, nullptr, "", ""},
    // Shows the vendor's key to every reader of the file, while its code
    // reads the attacker's record: only the comparison sees it.
    {"a launcher patched past what the key check sees",
     [](const std::string& key, const std::string&) { return pe_with_added_decoy(key, true); }, "",
     false, 1,
     {"Quillarden.exe differs from the reference build's",
      "the verification itself passed: the files hold what the key signed",
      "1 failure: 1 against the reference build"},
     {"qd_verify.dll"}, nullptr, "", ""},
    {"a library of another length", nullptr, "x", false, 1,
     {"qd_verify.dll differs from the reference build's", "bytes against"}, {"Quillarden.exe"},
     nullptr, "", ""},
    {"a reference without the library", nullptr, "", true, 1,
     {"holds no qd_verify.dll (looked for ", "/bin/qd_verify.dll)"}, {"Quillarden.exe"}, nullptr,
     "", ""},
    {"an install prefix as the reference", nullptr, "", false, 0,
     {"Quillarden.exe is the reference build's ", "/bin/Quillarden.exe\n",
      "qd_verify.dll is the reference build's ", "/bin/qd_verify.dll\n", "verified"},
     {}, nullptr, "bin/", "bin/"},
    {"a build directory as the reference", nullptr, "", false, 0,
     {"/launcher/Quillarden.exe\n", "verified"}, {}, nullptr, "launcher/", ""},
    // Authenticode signing after the reference build changes the checksum,
    // the certificate table's entry and appends the table: nothing else.
    {"an Authenticode-signed launcher against the unsigned reference",
     [](const std::string&, const std::string& reference) { return authenticode_signed(reference); },
     "", false, 0,
     {"Quillarden.exe is the reference build's ", "its Authenticode signature (the ",
      "was left out of the comparison", "verified"},
     {}, pe_trusting, "bin/", "bin/"},
    // A linker's file may end in bytes past its last section, so that its
    // length is no multiple of 8: the signing tool pads it with zeros first,
    // and Authenticode hashes those zeros.
    {"a signed launcher whose reference has a length no multiple of eight",
     [](const std::string&, const std::string& reference) { return authenticode_signed(reference); },
     "", false, 0,
     {"Quillarden.exe is the reference build's ", "the checksum and the 5 zero bytes that align the table",
      "was left out of the comparison", "verified"},
     {}, [](const std::string& key) { return pe_trusting(key) + "end"; }, "bin/", "bin/"},
    {"a signed launcher whose padding is not zeros",
     [](const std::string&, const std::string& reference) {
         std::string changed = authenticode_signed(reference);
         changed[reference.size()] = 'x';
         return changed;
     },
     "", false, 1,
     {"Quillarden.exe differs from the reference build's", "its Authenticode signature",
      "the verification itself passed"},
     // The checksum, which the signature changed, is no difference.
     {"qd_verify.dll", "first at offset 216"},
     [](const std::string& key) { return pe_trusting(key) + "end"; }, "bin/", "bin/"},
    {"a signed launcher with another byte changed",
     [](const std::string&, const std::string& reference) {
         std::string changed = authenticode_signed(reference);
         changed[0x10] = 'x';
         return changed;
     },
     "", false, 1,
     {"Quillarden.exe differs from the reference build's", "first at offset 16",
      "its Authenticode signature", "the verification itself passed"},
     {"qd_verify.dll"}, pe_trusting, "bin/", "bin/"},
};

static void PrintTo(const ReferenceCase& reference_case, std::ostream* out)
{
    *out << reference_case.name;
}

class QdReleaseCheckReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(QdReleaseCheckReference, ComparesTheDeliverablesWithThoseOfTheReferenceBuild)
{
    TempDir keys;
    TempDir release;
    TempDir reference;
    make_key_pair(keys / "vendor");
    const std::string vendor_key = read_file(keys / "vendor.pub").substr(0, 64);
    std::vector<ReleaseFile> files = release_files_trusting(vendor_key);
    const ReferenceCase& c = GetParam();
    for (ReleaseFile& file : files) {
        if (file.path == "Quillarden.exe") {
            if (c.reference_launcher)
                file.contents = c.reference_launcher(vendor_key);
            fs::create_directories(reference / c.launcher_place);
            write_file(reference / c.launcher_place / file.path, file.contents);
            if (c.launcher)
                file.contents = c.launcher(vendor_key, file.contents);
        }
        if (file.path == "qd_verify.dll" && !c.library_missing) {
            fs::create_directories(reference / c.library_place);
            write_file(reference / c.library_place / file.path, file.contents + c.library_tail);
        }
    }
    write_release_files(release.path(), files);
    ASSERT_EQ(run_tool({"manifest", release.path().string()}).status, 0);
    ASSERT_EQ(run_tool({"sign", release.path().string(), (keys / "vendor.key").string()}).status, 0);
    const std::string pub = (keys / "vendor.pub").string();

    ToolRun without = run_tool({"check", release.path().string(), pub});
    EXPECT_EQ(without.status, 0) << "the key check alone sees nothing amiss: " << without.err;
    ToolRun run = run_tool({"check", "--reference", reference.path().string(),
                            release.path().string(), pub});
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    const std::string& shown = run.status == 0 ? run.out : run.err;
    for (const std::string& words : GetParam().shown)
        EXPECT_NE(shown.find(words), std::string::npos) << "expected " << words << " in: " << shown;
    for (const std::string& words : GetParam().not_shown)
        EXPECT_EQ(run.err.find(words), std::string::npos) << "unexpected " << words << " in: " << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseCheckReference, ::testing::ValuesIn(REFERENCE_CASES),
                         CaseName());

TEST(QdReleaseCheckReference, NamesTheDifferingFileInItsJson)
{
    TempDir keys;
    TempDir release;
    TempDir reference;
    make_key_pair(keys / "vendor");
    std::vector<ReleaseFile> files =
        release_files_trusting(read_file(keys / "vendor.pub").substr(0, 64));
    for (const ReleaseFile& file : files) {
        if (file.path == "Quillarden.exe" || file.path == "qd_verify.dll")
            write_file(reference / file.path, file.contents + (file.path == "qd_verify.dll" ? "x" : ""));
    }
    write_release_files(release.path(), files);
    ASSERT_EQ(run_tool({"manifest", release.path().string()}).status, 0);
    ASSERT_EQ(run_tool({"sign", release.path().string(), (keys / "vendor.key").string()}).status, 0);
    ToolRun run = run_tool({"check", "--json", "--reference=" + reference.path().string(),
                            release.path().string(), (keys / "vendor.pub").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(R"({"kind":"reference","reason":"DELIVERABLE_DIFFERS","path":"qd_verify.dll")"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(R"("ok":false)"), std::string::npos) << run.out;
}
