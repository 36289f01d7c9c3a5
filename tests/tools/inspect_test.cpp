// qd-release inspect: the key record of the built deliverables (ELF here),
// PE and ELF files made at test time, and every file it must refuse.
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/release_tool_runner.h"

namespace fs = std::filesystem;

// A vendor's key, and its key id by b2sum -l 256 over its 32 bytes.
static const char VENDOR_KEY[] = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
static const char VENDOR_KEY_ID[] = "6ec9e955a19ba3c9";
// The test key's id, the same way.
static const char TEST_KEY_ID[] = "87f366d8ccae0830";

static std::string line(const std::string& label, const std::string& value)
{
    std::string padded = label + ":";
    padded.resize(17, ' ');
    return padded + value + "\n";
}

TEST(QdReleaseInspect, TheKeyIdIsTheFirstEightBytesOfBlake2bOfTheKey)
{
    EXPECT_EQ(key_id_of(TEST_RELEASE_PUBLIC_KEY_HEX), TEST_KEY_ID);
    EXPECT_EQ(key_id_of(VENDOR_KEY), VENDOR_KEY_ID);
}

// The launcher and the library of this build trust the test key.
TEST(QdReleaseInspect, ShowsTheKeyOfTheBuiltDeliverables)
{
    for (const char* built : {QD_LAUNCHER, QD_LIBRARY}) {
        ToolRun run = run_tool({"inspect", built});
        ASSERT_EQ(run.status, 0) << built << ": " << run.err;
        EXPECT_NE(run.out.find(line("format", "ELF 64-bit x86-64")), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(line("public key", TEST_RELEASE_PUBLIC_KEY_HEX)), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(line("key id", TEST_KEY_ID)), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("test-key build:  YES"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("ProductName"), std::string::npos) << "an ELF file has no version resource";
    }
}

TEST(QdReleaseInspect, ShowsTheKeyAndVersionStringsOfAPeFile)
{
    TempDir dir;
    std::vector<FixtureSection> sections = {
        {".text", "code"},
        {".qdkey", key_record(VENDOR_KEY, 0) + std::string(8, '\0')}, // padded, as ld pads
    };
    sections.push_back({".rsrc", version_resource(pe_section_address(sections.size()),
                                                  {{"CompanyName", "Quillarden"},
                                                   {"FileDescription", "Quillarden integrity launcher"},
                                                   {"FileVersion", "1.2.3"},
                                                   {"ProductName", "Quillarden"}})});
    write_file(dir / "Quillarden.exe", pe_file(sections));

    ToolRun run = run_tool({"inspect", (dir / "Quillarden.exe").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, line("file", (dir / "Quillarden.exe").string()) +
                           line("format", "PE32+ x86-64") + line("public key", VENDOR_KEY) +
                           line("key id", VENDOR_KEY_ID) + line("test-key build", "no") +
                           line("ProductName", "Quillarden") +
                           line("FileDescription", "Quillarden integrity launcher") +
                           line("FileVersion", "1.2.3"));
}

struct InspectCase {
    const char* name;
    std::function<std::string()> file; // the file's bytes
    std::vector<std::string> shown;    // each must appear: on standard output when
    bool accepted;                     // accepted, else on standard error
};

static std::string built_launcher()
{
    return read_file(QD_LAUNCHER);
}

static std::string pe_with_version(const std::string& description)
{
    std::vector<FixtureSection> sections = {{".qdkey", key_record(VENDOR_KEY, TEST_KEY_FLAG)}};
    sections.push_back({".rsrc", version_resource(pe_section_address(1),
                                                  {{"FileDescription", description}})});
    return pe_file(sections);
}

static std::string elf_32_bit()
{
    std::string file = elf_file({{".qdkey", key_record(VENDOR_KEY, 0)}});
    file[4] = 1;
    return file;
}

static const InspectCase INSPECT_CASES[] = {
    {"ELF test-key build", [] { return elf_file({{".qdkey", key_record(VENDOR_KEY, TEST_KEY_FLAG)}}); },
     {"test-key build:  YES", VENDOR_KEY_ID}, true},
    {"PE without a version resource", [] { return pe_file({{".qdkey", key_record(VENDOR_KEY, 0)}}); },
     {"no version resource", VENDOR_KEY}, true},
    {"PE version string with control characters", [] { return pe_with_version("a\x1b[2Jb\x7f"); },
     {"FileDescription: a\\u{1B}[2Jb\\u{7F}\n"}, true},

    {"empty file", [] { return std::string(); }, {"is empty"}, false},
    {"text file", [] { return std::string("#!/bin/sh\necho launcher\n"); },
     {"neither an ELF nor a PE file"}, false},
    {"ELF without the record", [] { return elf_file({{".rodata", "data"}}); },
     {"no .qdkey section"}, false},
    {"PE without the record", [] { return pe_file({{".rdata", "data"}}); },
     {"no .qdkey section"}, false},
    {"launcher cut to 10 bytes", [] { return built_launcher().substr(0, 10); },
     {"too few for an ELF header"}, false},
    {"launcher cut before its section table", [] { return built_launcher().substr(0, 4096); },
     {"truncated"}, false},
    {"PE cut inside the record",
     [] { return pe_file({{".qdkey", key_record(VENDOR_KEY, 0)}}).substr(0, 0x200 + 30); },
     {"truncated"}, false},
    {"PE cut inside its section table",
     [] { return pe_file({{".qdkey", key_record(VENDOR_KEY, 0)}}).substr(0, 0x190); },
     {"truncated"}, false},
    {"MS-DOS header without a PE signature",
     [] {
         std::string file = pe_file({{".qdkey", key_record(VENDOR_KEY, 0)}});
         file[0x81] = 'X';
         return file;
     },
     {"no PE signature"}, false},
    {"32-bit ELF", elf_32_bit, {"32-bit"}, false},
    {"record with another magic",
     [] {
         std::string record = key_record(VENDOR_KEY, 0);
         record[0] = 'q';
         return elf_file({{".qdkey", record}});
     },
     {"magic"}, false},
    {"record of format version 2", [] { return elf_file({{".qdkey", key_record(VENDOR_KEY, 0, 2)}}); },
     {"format version 2"}, false},
    {"record with an unknown flag", [] { return elf_file({{".qdkey", key_record(VENDOR_KEY, 3)}}); },
     {"flags 0x00000003"}, false},
    {"record cut short", [] { return elf_file({{".qdkey", key_record(VENDOR_KEY, 0).substr(0, 55)}}); },
     {"55 bytes, fewer than the 56-byte key record"}, false},
    {"record in a writable section",
     [] { return pe_file({{".qdkey", key_record(VENDOR_KEY, 0), true}}); }, {"writable"}, false},
    {"two records",
     [] { return elf_file({{".qdkey", key_record(VENDOR_KEY, 0)}, {".qdkey", key_record(VENDOR_KEY, 0)}}); },
     {"2 .qdkey sections"}, false},
    {"version resource pointing outside its section",
     [] {
         std::string rsrc = version_resource(pe_section_address(1), {{"FileVersion", "1"}});
         rsrc[72] = (char)0xF0; // the data entry's address, now past the section
         return pe_file({{".qdkey", key_record(VENDOR_KEY, 0)}, {".rsrc", rsrc}});
     },
     {"outside the resource section"}, false},
};

static void PrintTo(const InspectCase& inspect_case, std::ostream* out)
{
    *out << inspect_case.name;
}

class QdReleaseInspectCase : public ::testing::TestWithParam<InspectCase> {};

TEST_P(QdReleaseInspectCase, ReadsTheRecordOrSaysWhatIsWrong)
{
    TempDir dir;
    fs::path file = dir / "deliverable";
    write_file(file, GetParam().file());
    ToolRun run = run_tool({"inspect", file.string()});
    const std::string& shown = GetParam().accepted ? run.out : run.err;
    EXPECT_EQ(run.status, GetParam().accepted ? 0 : 1) << run.err;
    for (const std::string& words : GetParam().shown)
        EXPECT_NE(shown.find(words), std::string::npos) << "expected " << words << " in: " << shown;
    if (!GetParam().accepted) {
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(file.string()), std::string::npos) << "the message names the file";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseInspectCase, ::testing::ValuesIn(INSPECT_CASES),
                         CaseName());

// --require-release-key: a CI gate, exit status 1 for a test-key build, each
// file still shown; --expect-key: the gate that a development key's build
// fails too, exit status 1 for any other key than the one expected.
TEST(QdReleaseInspect, RequiringTheReleaseKeyRefusesATestKeyBuild)
{
    TempDir dir;
    make_key_pair(dir / "release");
    const std::string release_pub = (dir / "release.pub").string();
    const std::string release_id = key_id_of(read_file(release_pub));
    const std::string vendor = (dir / "vendor.exe").string();
    const std::string test_flagged = (dir / "flagged.exe").string();
    write_file(vendor, pe_file({{".qdkey", key_record(VENDOR_KEY, 0)}}));
    write_file(test_flagged, pe_file({{".qdkey", key_record(VENDOR_KEY, TEST_KEY_FLAG)}}));
    const std::string missing = (dir / "missing.exe").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> refused; // each on standard error after "qd-release: "
        size_t shown;                     // the files shown on standard output
    };
    const std::string test_build = " is a test-key build";
    const Case cases[] = {
        {{"--require-release-key", vendor}, 0, {}, 1},
        {{"--require-release-key", QD_LAUNCHER}, 1, {QD_LAUNCHER + test_build}, 1},
        {{"--require-release-key", test_flagged}, 1, {test_flagged + test_build}, 1},
        {{vendor, "--require-release-key", QD_LAUNCHER, QD_LIBRARY}, 1,
         {QD_LAUNCHER + test_build, QD_LIBRARY + test_build}, 3},
        {{"--require-release-key", missing, vendor}, 1, {}, 1}, // the other files are still read
        {{vendor, QD_LAUNCHER}, 0, {}, 2},
        {{"--expect-key", VENDOR_KEY, vendor}, 0, {}, 1},
        // A development key's build passes --require-release-key, not --expect-key.
        {{"--require-release-key", "--expect-key", release_pub, vendor}, 1,
         {vendor + " trusts key id " + VENDOR_KEY_ID + ", not key id " + release_id +
          ", the key expected (--expect-key)"},
         1},
        {{"--expect-key", VENDOR_KEY, vendor, QD_LAUNCHER}, 1,
         {std::string(QD_LAUNCHER) + " trusts key id " + TEST_KEY_ID + " (a TEST-KEY build), not key id " +
          VENDOR_KEY_ID},
         2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"inspect"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
        for (const std::string& words : c.refused)
            EXPECT_NE(run.err.find("qd-release: " + words), std::string::npos) << run.err;
        size_t shown = 0;
        for (size_t at = run.out.find("key id:"); at != std::string::npos;
             at = run.out.find("key id:", at + 1))
            shown++;
        EXPECT_EQ(shown, c.shown) << run.out;
    }
}

TEST(QdReleaseInspect, RefusesALinkAndAMissingFile)
{
    TempDir dir;
    fs::create_symlink(QD_LAUNCHER, dir / "link.exe");
    ToolRun link = run_tool({"inspect", (dir / "link.exe").string()});
    EXPECT_EQ(link.status, 1);
    EXPECT_NE(link.err.find("symbolic link"), std::string::npos) << link.err;

    ToolRun missing = run_tool({"inspect", (dir / "missing.exe").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}
