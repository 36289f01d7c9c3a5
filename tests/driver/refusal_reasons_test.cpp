// Why the driver refused: each reason of the table given for its fault, with
// the path and manifest line it names, one installation fault per case. A
// refusal asked for never changes the answer: the same installation, verified
// as the deliverables verify it (no refusal), gives the same answer, and
// neither leaves anything open.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/driver/driver_test_support.h"
#include "tests/support/case_twin.h"
#include "tests/support/scratch_record.h"
#include "verify/release_public_key.h"

#include "tests/support/fault_switch.h"

namespace fs = std::filesystem;

namespace {

// Verifies root with a refusal and, separately, as the deliverables do; both
// answers must agree. The record is released; the refusal is left filled.
int verify_noting(const WideString& root, Refusal* refusal)
{
    long before = count_open_handles();
    PinnedRelease* record =
        verify_installation_observed(root.c_str(), RELEASE_PUBLIC_KEY, refusal, nullptr);
    int verified = record != nullptr;
    if (record != nullptr) {
        EXPECT_EQ(record->refusal, nullptr) << "a verified record points at the caller's refusal";
        unpin_release(record);
    }
    EXPECT_EQ(before, count_open_handles()) << "a handle of the verification stayed open";
    return verified;
}

const DWORD ANY_ERROR = 0xFFFFFFFFu;

struct ReasonCase {
    const char* name;
    RefusalReason reason;
    Needs needs;
    // Writes the installation and breaks it in one way.
    std::function<void(TestInstallation&, std::string* why)> arrange;
    std::vector<std::string> paths; // the noted path is one of these ("" for the root)
    uint32_t line;
    DWORD system_error; // ANY_ERROR: some error, whichever the platform gives
    int fault_point;    // a QdFaultPoint with needs FAULTS
    unsigned nth;
};

void write_standard(TestInstallation& i, std::string*)
{
    i.write();
}

// The standard installation with one more line, signed; its line is 10.
std::function<void(TestInstallation&, std::string*)> with_line(const std::string& path)
{
    return [path](TestInstallation& i, std::string*) {
        i.write();
        i.write_manifest(manifest_for(i.files) + manifest_line(sha256_hex(""), path));
    };
}

// The standard installation with its manifest rewritten, signed.
std::function<void(TestInstallation&, std::string*)>
rewritten(std::function<std::string(std::string)> rewrite)
{
    return [rewrite](TestInstallation& i, std::string*) {
        i.write();
        i.write_manifest(rewrite(manifest_for(i.files)));
    };
}

// Lines: 2 Quillarden.exe, 3 QuillardenCore.exe, 4 qd_verify.dll,
// 5 varnel.json, 6 osterly.json, 7 mql5/Ferrowick.ex5, 8 _brannock/runtime.py,
// 9 _brannock/lib/helpers.py.
std::vector<ReasonCase> reason_cases()
{
    const std::string long_path = "_brannock/" + std::string(4086, 'a');
    return {
        {"root and name too long", REFUSED_JOIN_TOO_LONG, ANY_BUILD, write_standard,
         {"native-integrity.txt"}, 0, 0, 0, 0},
        {"root missing", REFUSED_NOT_OPENED, ANY_BUILD,
         [](TestInstallation& i, std::string*) { fs::remove_all(i.directory().path()); },
         {""}, 0, ANY_ERROR, 0, 0},
        {"listed file missing", REFUSED_NOT_OPENED, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             fs::remove(i / "osterly.json");
         },
         {"osterly.json"}, 6, ERROR_FILE_NOT_FOUND, 0, 0},
        {"directory on the way missing", REFUSED_NOT_OPENED, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             fs::remove_all(i / "mql5");
         },
         {"mql5"}, 7, ANY_ERROR, 0, 0},
        {"listed file is a link", REFUSED_LINK, LINKS,
         [](TestInstallation& i, std::string* why) {
             i.write();
             fs::rename(i / "osterly.json", i / "osterly.real");
             make_file_symlink(i / "osterly.real", i / "osterly.json", why);
         },
         {"osterly.json"}, 6, 0, 0, 0},
        {"directory on the way is a link", REFUSED_LINK, LINKS,
         [](TestInstallation& i, std::string* why) {
             i.write();
             fs::rename(i / "mql5", i / "mql5.real");
             make_directory_symlink(i / "mql5.real", i / "mql5", why);
         },
         {"mql5"}, 7, 0, 0, 0},
        {"link inside the runtime directory", REFUSED_LINK, LINKS,
         [](TestInstallation& i, std::string* why) {
             i.write();
             make_directory_symlink(i / "mql5", i / "_brannock/mql5", why);
         },
         {"_brannock/mql5"}, 0, 0, 0, 0},
        {"file where a directory is listed", REFUSED_NOT_A_DIRECTORY, ANY_BUILD,
         with_line("osterly.json/inner"), {"osterly.json"}, 10, 0, 0, 0},
        {"manifest empty", REFUSED_MANIFEST_EMPTY, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             i.write_release_files("", std::string(ED25519_SIGNATURE_BYTES, 's'));
         },
         {"native-integrity.txt"}, 0, 0, 0, 0},
        {"manifest one byte too large", REFUSED_MANIFEST_TOO_LARGE, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             i.write_manifest(std::string(MAX_MANIFEST_BYTES + 1, 'm'));
         },
         {"native-integrity.txt"}, 0, 0, 0, 0},
        {"signature of 63 bytes", REFUSED_SIGNATURE_SIZE, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             std::string manifest = manifest_for(i.files);
             i.write_release_files(manifest,
                                   signature_of(manifest, test_release_key_pair()).substr(0, 63));
         },
         {"native-integrity.sig"}, 0, 0, 0, 0},
        {"header alone", REFUSED_MANIFEST_TOO_SHORT, ANY_BUILD,
         rewritten([](std::string) { return std::string(MANIFEST_HEADER, MANIFEST_HEADER_BYTES); }),
         {"native-integrity.txt"}, 0, 0, 0, 0},
        {"signed with another key", REFUSED_SIGNATURE_INVALID, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             i.write_manifest(manifest_for(i.files), random_key_pair());
         },
         {"native-integrity.sig"}, 0, 0, 0, 0},
        {"header in lower case", REFUSED_HEADER, ANY_BUILD,
         rewritten([](std::string m) {
             for (size_t k = 0; k + 1 < MANIFEST_HEADER_BYTES; k++)
                 m[k] = (char)tolower((unsigned char)m[k]);
             return m;
         }),
         {"native-integrity.txt"}, 1, 0, 0, 0},
        {"last line without its LF", REFUSED_LINE_WITHOUT_LF, ANY_BUILD,
         rewritten([](std::string m) { return m.substr(0, m.size() - 1); }), {""}, 9, 0, 0, 0},
        {"line shorter than a digest, a space and a path", REFUSED_LINE_TOO_SHORT, ANY_BUILD,
         rewritten([](std::string m) { return m + std::string(DIGEST_DIGITS, '0') + " \n"; }),
         {""}, 10, 0, 0, 0},
        {"no space after the digest", REFUSED_NO_SPACE_AFTER_DIGEST, ANY_BUILD,
         rewritten([](std::string m) {
             return m.replace(MANIFEST_HEADER_BYTES + DIGEST_DIGITS, 1, "\t");
         }),
         {""}, 2, 0, 0, 0},
        {"digest in capitals", REFUSED_DIGEST_DIGITS, ANY_BUILD,
         rewritten([](std::string m) {
             for (size_t k = 0; k < DIGEST_DIGITS; k++)
                 m[MANIFEST_HEADER_BYTES + k] =
                     (char)toupper((unsigned char)m[MANIFEST_HEADER_BYTES + k]);
             return m;
         }),
         {""}, 2, 0, 0, 0},
        {"path naming a parent", REFUSED_PATH_RULE, ANY_BUILD, with_line("_brannock/../x.py"),
         {"_brannock/../x.py"}, 10, 0, 0, 0},
        {"path not UTF-8", REFUSED_PATH_NOT_UTF8, ANY_BUILD, with_line("_brannock/\xC3\x28.py"),
         {"_brannock/\xC3\x28.py"}, 10, ERROR_NO_UNICODE_TRANSLATION, 0, 0},
        // The note holds what its buffer holds, the terminator included.
        {"path of 4096 UTF-16 units", REFUSED_PATH_TOO_MANY_UNITS, ANY_BUILD, with_line(long_path),
         {long_path.substr(0, PATH_BUFFER_UNITS - 1)}, 10, 0, 0, 0},
        {"superscript device name", REFUSED_SUPERSCRIPT_DEVICE, ANY_BUILD,
         with_line("_brannock/COM\xC2\xB9.py"), {"_brannock/COM\xC2\xB9.py"}, 10, 0, 0, 0},
        {"path listed twice in other case", REFUSED_DUPLICATE_ENTRY, ANY_BUILD,
         with_line("VARNEL.json"), {"VARNEL.json"}, 10, 0, 0, 0},
        {"listed file changed", REFUSED_DIGEST_DIFFERS, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             write_file(i / "osterly.json", "{\"osterly\": 3}\n");
         },
         {"osterly.json"}, 6, 0, 0, 0},
        {"required entry not listed", REFUSED_REQUIRED_ENTRY_MISSING, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             drop_file(i.files, "varnel.json");
             i.write();
         },
         {"varnel.json"}, 0, 0, 0, 0},
        {"runtime directory missing", REFUSED_SCANNED_DIR_MISSING, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             drop_file(i.files, "_brannock/runtime.py");
             drop_file(i.files, "_brannock/lib/helpers.py");
             i.write();
         },
         {"_brannock"}, 0, 0, 0, 0},
        {"runtime directory beside its twin", REFUSED_SCANNED_DIR_TWIN, CASE_TWINS,
         [](TestInstallation& i, std::string* why) {
             i.write();
             make_case_twin(i.directory().path(), "_BRANNOCK", true, "", why);
         },
         {"_brannock"}, 0, 0, 0, 0},
        {"data directory in another case only", REFUSED_DATA_DIR_IN_OTHER_CASE, CASE_TWINS,
         [](TestInstallation& i, std::string* why) {
             i.write();
             if (!running_on_windows())
                 fs::create_directories(i / "RAVELWOOD");
             else
                 *why = "names that differ in case only are one name here";
         },
         {"ravelwood"}, 0, 0, 0, 0},
        {"plain file named like the data directory", REFUSED_NOT_LISTED, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.files.push_back({"ravelwood", "not a directory"});
             i.write();
         },
         {"ravelwood"}, 0, ANY_ERROR, 0, 0},
        {"directory beyond the scan's depth", REFUSED_SCAN_TOO_DEEP, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             fs::create_directories(i / nested_runtime_directory(MAX_SCAN_DEPTH + 1));
         },
         {nested_runtime_directory(MAX_SCAN_DEPTH + 1)}, 0, 0, 0, 0},
        {"unlisted file in the runtime directory", REFUSED_UNLISTED_FILE, ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             write_file(i / "_brannock/lib/extra.py", "");
         },
         {"_brannock/lib/extra.py"}, 0, 0, 0, 0},
        {"file beside its listed twin", REFUSED_FILE_VOUCHED_FOR, CASE_TWINS,
         [](TestInstallation& i, std::string* why) {
             i.write();
             make_case_twin(i / "_brannock/lib", "HELPERS.py", false, "def helper(): pass\n", why);
         },
         {"_brannock/lib/helpers.py", "_brannock/lib/HELPERS.py"}, 0, 0, 0, 0},
        {"record not allocated", REFUSED_NO_MEMORY, FAULTS, write_standard, {""}, 0, 0,
         QD_FAULT_ALLOC, 1},
        {"root's information not read", REFUSED_NOT_EXAMINED, FAULTS, write_standard, {""}, 0,
         ANY_ERROR, QD_FAULT_GET_FILE_INFORMATION, 1},
        {"data directory's attributes not read", REFUSED_NOT_EXAMINED, FAULTS, write_standard,
         {"ravelwood"}, 0, ANY_ERROR, QD_FAULT_GET_FILE_ATTRIBUTES, 1},
        {"manifest not sized", REFUSED_NOT_SIZED, FAULTS, write_standard,
         {"native-integrity.txt"}, 0, ANY_ERROR, QD_FAULT_GET_FILE_SIZE, 1},
        {"manifest not read", REFUSED_NOT_READ, FAULTS, write_standard, {"native-integrity.txt"},
         0, ANY_ERROR, QD_FAULT_READ_FILE, 1},
        {"signature read short", REFUSED_NOT_READ, FAULTS, write_standard,
         {"native-integrity.sig"}, 0, 0, QD_FAULT_READ_FILE_SHORT, 2},
        {"listed file not read to its end", REFUSED_NOT_READ, FAULTS, write_standard,
         {"Quillarden.exe"}, 2, ANY_ERROR, QD_FAULT_READ_FILE, 3},
        {"conversion of a path failing", REFUSED_PATH_NOT_UTF8, FAULTS, write_standard,
         {"Quillarden.exe"}, 2, ANY_ERROR, QD_FAULT_MULTI_BYTE, 1},
        {"hash provider failing", REFUSED_HASH_PROVIDER, FAULTS, write_standard,
         {"Quillarden.exe"}, 2, 0, QD_FAULT_HASH_OPEN, 1},
        {"hash data refused", REFUSED_HASH_PROVIDER, FAULTS, write_standard, {"qd_verify.dll"},
         4, 0, QD_FAULT_HASH_DATA, 3},
        {"listing of the root failing", REFUSED_NOT_LISTED, FAULTS, write_standard, {""}, 0,
         ANY_ERROR, QD_FAULT_FIND_FIRST, 1},
        {"listing of the root ending early", REFUSED_NOT_LISTED, FAULTS, write_standard, {""}, 0,
         ANY_ERROR, QD_FAULT_FIND_NEXT, 1},
        {"listing of the runtime directory failing", REFUSED_NOT_LISTED, FAULTS, write_standard,
         {"_brannock"}, 0, ANY_ERROR, QD_FAULT_FIND_FIRST, 2},
    };
}

// Reasons given where the fixture is too large for a table row; their own
// tests check the note.
const RefusalReason SHOWN_ELSEWHERE[] = {
    REFUSED_TOO_MANY_DIRECTORIES, // AnchoredOpen.FindsPinnedDirectoriesBeforeTheLimit
    REFUSED_TOO_MANY_ENTRIES,     // ManifestLimits.EntryLineCount
};

// Reasons of defences that no platform this runs on shows: opening a
// directory for reading without backup semantics fails on Windows and in
// the POSIX layer before its attributes could be looked at.
const RefusalReason NOT_SHOWN[] = {REFUSED_NOT_A_FILE};

void PrintTo(const ReasonCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusalReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(RefusalReasons, AreNotedForTheirFault)
{
    const ReasonCase& c = GetParam();
    TestInstallation installation;
    std::string why = arrange_case(c.needs, c.arrange, installation);
    if (!why.empty())
        GTEST_SKIP() << why;
    WideString root = installation.root();
    if (c.reason == REFUSED_JOIN_TOO_LONG)
        root = padded_root(installation.directory().path(), MAX_JOINED_UNITS - 10);

    std::unique_ptr<Refusal> refusal(new Refusal());
    qd_fault_reset();
    if (c.needs == FAULTS) {
        // The provider loads once per process: its loading is out of the
        // count before the fault is armed.
        std::unique_ptr<Refusal> unfaulted(new Refusal());
        ASSERT_EQ(verify_noting(root, unfaulted.get()), 1);
        qd_fault_reset();
        qd_fault_arm((QdFaultPoint)c.fault_point, c.nth);
    }
    EXPECT_EQ(verify_noting(root, refusal.get()), 0);
    if (c.needs == FAULTS) {
        EXPECT_TRUE(qd_fault_fired());
    }
    qd_fault_reset();
    if (c.needs == FAULTS)
        qd_fault_arm((QdFaultPoint)c.fault_point, c.nth);
    EXPECT_EQ(verify_installation(root.c_str()), nullptr) << "the deliverables' answer differs";
    qd_fault_reset();

    EXPECT_EQ(refusal->reason, c.reason);
    std::string path = noted_path(*refusal);
    EXPECT_NE(std::find(c.paths.begin(), c.paths.end(), path), c.paths.end())
        << "noted path \"" << path << "\"";
    EXPECT_EQ(refusal->manifest_line, c.line);
    if (c.system_error == ANY_ERROR) {
        EXPECT_NE(refusal->system_error, 0u);
    } else {
        EXPECT_EQ(refusal->system_error, c.system_error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalReasons, ::testing::ValuesIn(reason_cases()), CaseName());

TEST(RefusalReasons, EveryReasonOfTheTableIsShown)
{
    std::vector<int> shown(REFUSAL_REASON_COUNT, 0);
    for (const ReasonCase& c : reason_cases())
        shown[c.reason]++;
    for (RefusalReason reason : SHOWN_ELSEWHERE)
        shown[reason]++;
    for (RefusalReason reason : NOT_SHOWN)
        shown[reason]++;
    for (int reason = NOT_REFUSED + 1; reason < REFUSAL_REASON_COUNT; reason++)
        EXPECT_GT(shown[reason], 0) << "reason " << reason << " is given for no fault";
}

TEST(RefusalReasons, AVerificationThatPassesNotesNothing)
{
    TestInstallation installation;
    installation.write();
    std::unique_ptr<Refusal> refusal(new Refusal());
    EXPECT_EQ(verify_noting(installation.root(), refusal.get()), 1);
    EXPECT_EQ(refusal->reason, NOT_REFUSED);
    EXPECT_EQ(refusal->path[0], 0);
}

} // namespace
