// Every failure of one verification, for the release tool's check: watched
// by an observer, the driver goes on past a failure of one entry (a line, a
// required entry, a scanned file) as long as the observer has it go on, and
// fails at the end, while a failure that makes going on meaningless still
// ends it at once. Without an observer (the deliverables, the tool's
// --first) the work done is the same call for call.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/driver/driver_test_support.h"
#include "tests/support/case_twin.h"
#include "tests/whole_verification_faults/fault_installation.h"
#include "verify/release_public_key.h"

#include "tests/support/fault_switch.h"

namespace fs = std::filesystem;

namespace {

// One note as the case expects it: its reason, its path (one of these) and line.
struct ExpectedNote {
    RefusalReason reason;
    std::vector<std::string> paths;
    uint32_t line;
};

struct KeepGoingCase {
    const char* name;
    Needs needs;
    std::function<void(TestInstallation&, std::string* why)> arrange;
    std::vector<ExpectedNote> notes; // every failure in order
    uint32_t stop_at;                // the failure at which the observer ends it; 0 for none
    int fault_point;                 // with FAULTS: a QdFaultPoint armed from its nth call on
    unsigned nth;
};

std::function<void(TestInstallation&, std::string*)> changed(const std::vector<std::string>& paths)
{
    return [paths](TestInstallation& i, std::string*) {
        i.write();
        for (const std::string& path : paths)
            write_file(i / path, "changed");
    };
}

// Lines: 2 Quillarden.exe, 3 QuillardenCore.exe, 4 qd_verify.dll,
// 5 varnel.json, 6 osterly.json, 7 mql5/Ferrowick.ex5, 8 _brannock/runtime.py,
// 9 _brannock/lib/helpers.py.
std::vector<KeepGoingCase> keep_going_cases()
{
    return {
        {"a changed file, a missing one and an unlisted one", ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             write_file(i / "varnel.json", "{}\n");
             fs::remove(i / "mql5/Ferrowick.ex5");
             write_file(i / "_brannock/lib/extra.py", "");
         },
         {{REFUSED_DIGEST_DIFFERS, {"varnel.json"}, 5},
          {REFUSED_NOT_OPENED, {"mql5/Ferrowick.ex5"}, 7},
          {REFUSED_UNLISTED_FILE, {"_brannock/lib/extra.py"}, 0}},
         0, 0, 0},
        {"every kind of refused line", ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             std::string capitals = sha256_hex("");
             for (char& c : capitals)
                 c = (char)toupper((unsigned char)c);
             i.write_manifest(manifest_for(i.files) + manifest_line(sha256_hex(""), "_brannock/con") +
                              manifest_line(sha256_hex(""), "_brannock/\xC3\x28.py") +
                              manifest_line(sha256_hex(""), "VARNEL.json") +
                              manifest_line(capitals, "_brannock/e.py") +
                              manifest_line(sha256_hex(""), "_brannock/COM\xC2\xB9.py"));
         },
         {{REFUSED_PATH_RULE, {"_brannock/con"}, 10},
          {REFUSED_PATH_NOT_UTF8, {"_brannock/\xC3\x28.py"}, 11},
          {REFUSED_DUPLICATE_ENTRY, {"VARNEL.json"}, 12},
          {REFUSED_DIGEST_DIGITS, {""}, 13},
          {REFUSED_SUPERSCRIPT_DEVICE, {"_brannock/COM\xC2\xB9.py"}, 14}},
         0, 0, 0},
        {"a required entry not listed and an unlisted data file", ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             drop_file(i.files, "varnel.json");
             drop_file(i.files, "osterly.json");
             i.write();
             write_file(i / "ravelwood/x.json", "");
         },
         {{REFUSED_REQUIRED_ENTRY_MISSING, {"varnel.json"}, 0},
          {REFUSED_REQUIRED_ENTRY_MISSING, {"osterly.json"}, 0},
          {REFUSED_UNLISTED_FILE, {"ravelwood/x.json"}, 0}},
         0, 0, 0},
        {"the runtime directory missing, the data directory scanned", ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             drop_file(i.files, "_brannock/runtime.py");
             drop_file(i.files, "_brannock/lib/helpers.py");
             i.write();
             write_file(i / "ravelwood/x.json", "");
         },
         {{REFUSED_SCANNED_DIR_MISSING, {"_brannock"}, 0},
          {REFUSED_UNLISTED_FILE, {"ravelwood/x.json"}, 0}},
         0, 0, 0},
        {"a directory too deep and an unlisted file beside it", ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             fs::create_directories(i / nested_runtime_directory(MAX_SCAN_DEPTH + 1));
             write_file(i / "ravelwood/x.json", "");
         },
         {{REFUSED_SCAN_TOO_DEEP, {nested_runtime_directory(MAX_SCAN_DEPTH + 1)}, 0},
          {REFUSED_UNLISTED_FILE, {"ravelwood/x.json"}, 0}},
         0, 0, 0},
        {"a line without its LF ends it after a changed file", ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             write_file(i / "osterly.json", "changed");
             write_file(i / "_brannock/unlisted.py", "");
             std::string manifest = manifest_for(i.files);
             i.write_manifest(manifest.substr(0, manifest.size() - 1));
         },
         {{REFUSED_DIGEST_DIFFERS, {"osterly.json"}, 6}, {REFUSED_LINE_WITHOUT_LF, {""}, 9}},
         0, 0, 0},
        {"a signature of another key ends it at once", ANY_BUILD,
         [](TestInstallation& i, std::string*) {
             i.write();
             write_file(i / "osterly.json", "changed");
             i.write_manifest(manifest_for(i.files), random_key_pair());
         },
         {{REFUSED_SIGNATURE_INVALID, {"native-integrity.sig"}, 0}}, 0, 0, 0},
        {"the observer ends it at its second failure", ANY_BUILD,
         changed({"Quillarden.exe", "QuillardenCore.exe", "qd_verify.dll"}),
         {{REFUSED_DIGEST_DIFFERS, {"Quillarden.exe"}, 2},
          {REFUSED_DIGEST_DIFFERS, {"QuillardenCore.exe"}, 3}},
         2, 0, 0},
        {"every changed file is named", ANY_BUILD,
         changed({"Quillarden.exe", "QuillardenCore.exe", "qd_verify.dll", "varnel.json",
                  "osterly.json"}),
         {{REFUSED_DIGEST_DIFFERS, {"Quillarden.exe"}, 2},
          {REFUSED_DIGEST_DIFFERS, {"QuillardenCore.exe"}, 3},
          {REFUSED_DIGEST_DIFFERS, {"qd_verify.dll"}, 4},
          {REFUSED_DIGEST_DIFFERS, {"varnel.json"}, 5},
          {REFUSED_DIGEST_DIFFERS, {"osterly.json"}, 6}},
         0, 0, 0},
        {"a link in the data directory after an unlisted file", LINKS,
         [](TestInstallation& i, std::string* why) {
             i.write();
             write_file(i / "_brannock/lib/extra.py", "");
             fs::create_directories(i / "ravelwood");
             make_directory_symlink(i / "mql5", i / "ravelwood/mql5", why);
         },
         {{REFUSED_UNLISTED_FILE, {"_brannock/lib/extra.py"}, 0},
          {REFUSED_LINK, {"ravelwood/mql5"}, 0}},
         0, 0, 0},
        {"a file beside its listed twin, then an unlisted data file", CASE_TWINS,
         [](TestInstallation& i, std::string* why) {
             i.write();
             write_file(i / "ravelwood/x.json", "");
             make_case_twin(i / "_brannock/lib", "HELPERS.py", false, "def helper(): pass\n", why);
         },
         {{REFUSED_FILE_VOUCHED_FOR, {"_brannock/lib/helpers.py", "_brannock/lib/HELPERS.py"}, 0},
          {REFUSED_UNLISTED_FILE, {"ravelwood/x.json"}, 0}},
         0, 0, 0},
        // One read for each small file: the third is qd_verify.dll's.
        {"a failing hash provider ends it after a changed file", FAULTS,
         changed({"Quillarden.exe", "varnel.json"}),
         {{REFUSED_DIGEST_DIFFERS, {"Quillarden.exe"}, 2},
          {REFUSED_HASH_PROVIDER, {"qd_verify.dll"}, 4}},
         0, QD_FAULT_HASH_DATA, 3},
        {"listed files that cannot be opened are each named", FAULTS, changed({}),
         {{REFUSED_NOT_OPENED, {"varnel.json"}, 5},
          {REFUSED_NOT_OPENED, {"osterly.json"}, 6},
          {REFUSED_NOT_OPENED, {"mql5"}, 7},
          {REFUSED_NOT_OPENED, {"_brannock"}, 8},
          {REFUSED_NOT_OPENED, {"_brannock"}, 9}},
         0, QD_FAULT_CREATE_FILE, 7},
    };
}

void PrintTo(const KeepGoingCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string note_text(const Refusal& note)
{
    return std::to_string(note.reason) + " \"" + noted_path(note) + "\" line " +
           std::to_string(note.manifest_line);
}

class KeepGoing : public ::testing::TestWithParam<KeepGoingCase> {};

TEST_P(KeepGoing, NotesEveryFailureInOrder)
{
    const KeepGoingCase& c = GetParam();
    TestInstallation installation;
    std::string why = arrange_case(c.needs, c.arrange, installation);
    if (!why.empty())
        GTEST_SKIP() << why;
    WideString root = installation.root();

    WatchedVerification watched;
    watched.stop_at = c.stop_at;
    std::unique_ptr<Refusal> first_only(new Refusal());
    auto arm = [&c, &installation] {
        qd_fault_reset();
        // The table counts the calls of CreateFileW after those that hold
        // the root's ancestors.
        size_t ancestors = c.fault_point == QD_FAULT_CREATE_FILE
                               ? ancestor_count(installation.directory().path())
                               : 0;
        if (c.needs == FAULTS)
            qd_fault_arm_from((QdFaultPoint)c.fault_point, c.nth + (unsigned)ancestors);
    };
    // The provider loads once per process: out of the counts.
    verify_and_release(installation);

    long before = count_open_handles();
    arm();
    EXPECT_EQ(verify_watched(root, RELEASE_PUBLIC_KEY, &watched), 0);
    arm();
    EXPECT_EQ(verify_installation_observed(root.c_str(), RELEASE_PUBLIC_KEY, first_only.get(),
                                           nullptr),
              nullptr);
    arm();
    EXPECT_EQ(verify_installation(root.c_str()), nullptr) << "the deliverables' answer differs";
    qd_fault_reset();
    EXPECT_EQ(before, count_open_handles()) << "a handle of the verification stayed open";

    const std::vector<Refusal>& notes = watched.notes;
    ASSERT_EQ(notes.size(), c.notes.size());
    for (size_t i = 0; i < notes.size(); i++) {
        SCOPED_TRACE("note " + std::to_string(i) + ": " + note_text(notes[i]));
        EXPECT_EQ(notes[i].reason, c.notes[i].reason);
        EXPECT_NE(std::find(c.notes[i].paths.begin(), c.notes[i].paths.end(), noted_path(notes[i])),
                  c.notes[i].paths.end());
        EXPECT_EQ(notes[i].manifest_line, c.notes[i].line);
    }
    // Without an observer the first failure is noted alone, as it always was.
    EXPECT_EQ(note_text(*first_only), note_text(notes.front()));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepGoing, ::testing::ValuesIn(keep_going_cases()), CaseName());

TEST(KeepGoing, AnIntactInstallationVerifiesWithNothingNotedAndEveryByteRead)
{
    TestInstallation installation;
    add_fault_files(installation);
    installation.write();
    uint64_t bytes = manifest_for(installation.files).size() + ED25519_SIGNATURE_BYTES;
    for (const ReleaseFile& file : installation.files)
        bytes += file.contents.size();
    WatchedVerification watched;
    EXPECT_EQ(verify_watched(installation.root(), RELEASE_PUBLIC_KEY, &watched), 1);
    EXPECT_TRUE(watched.notes.empty());
    EXPECT_EQ(watched.bytes_read, bytes);
}


// The faults of one installation, each of one entry.
struct Arrangement {
    const char* name;
    std::function<void(TestInstallation&)> arrange;
};

void write_intact(TestInstallation& i)
{
    i.write();
}

// Lines: 2 Quillarden.exe, 3 QuillardenCore.exe, 4 qd_verify.dll,
// 5 varnel.json, 6 osterly.json, 7 mql5/Ferrowick.ex5, 8 _brannock/runtime.py,
// 9 _brannock/lib/helpers.py, then the fault installation's files.
const Arrangement ARRANGEMENTS[] = {
    {"intact", write_intact},
    {"one file changed",
     [](TestInstallation& i) {
         i.write();
         write_file(i / "osterly.json", "{\"osterly\": 3}\n");
     }},
    {"a file changed, one missing and one unlisted",
     [](TestInstallation& i) {
         i.write();
         write_file(i / "varnel.json", "{}\n");
         fs::remove(i / "mql5/Ferrowick.ex5");
         write_file(i / "_brannock/lib/extra.py", "");
     }},
    {"a line's path refused and a required entry not listed",
     [](TestInstallation& i) {
         drop_file(i.files, "varnel.json");
         i.write();
         i.write_manifest(manifest_for(i.files) + manifest_line(sha256_hex(""), "_brannock/con"));
     }},
};

void PrintTo(const Arrangement& a, std::ostream* out)
{
    *out << a.name;
}

// The calls of every point of the layer during one verification.
std::vector<unsigned> calls_of(const std::function<void()>& verify)
{
    qd_fault_reset();
    verify();
    std::vector<unsigned> calls;
    for (int point = 0; point < QD_FAULT_POINT_COUNT; point++)
        calls.push_back(qd_fault_calls((QdFaultPoint)point));
    qd_fault_reset();
    return calls;
}

std::vector<unsigned> calls_of_verification(const WideString& root, Refusal* refusal)
{
    return calls_of([&] {
        PinnedRelease* record =
            verify_installation_observed(root.c_str(), RELEASE_PUBLIC_KEY, refusal, nullptr);
        if (record != nullptr)
            unpin_release(record);
    });
}

std::string calls_text(const std::vector<unsigned>& calls)
{
    std::string text;
    for (unsigned count : calls)
        text += std::to_string(count) + " ";
    return text;
}

class NoteWithoutList : public ::testing::TestWithParam<Arrangement> {};

// The deliverables pass no refusal; a refusal without an observer makes
// exactly the same layer calls.
TEST_P(NoteWithoutList, MakesTheSameCallsAsNoRefusal)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    raise_descriptor_limit();
    TestInstallation installation;
    add_fault_files(installation);
    GetParam().arrange(installation);
    WideString root = installation.root();
    // The provider loads once per process: its loading is out of the counts.
    calls_of_verification(root, nullptr);

    std::vector<unsigned> deliverables = calls_of_verification(root, nullptr);
    std::unique_ptr<Refusal> refusal(new Refusal());
    std::vector<unsigned> first_only = calls_of_verification(root, refusal.get());
    EXPECT_EQ(calls_text(deliverables), calls_text(first_only));
    printf("layer calls, %s: %s\n", GetParam().name, calls_text(deliverables).c_str());
}

// Watching costs nothing where nothing fails.
TEST(KeepGoing, MakesTheSameCallsWhereNothingFails)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    raise_descriptor_limit();
    TestInstallation installation;
    add_fault_files(installation);
    installation.write();
    WideString root = installation.root();
    calls_of_verification(root, nullptr);
    WatchedVerification watched;
    EXPECT_EQ(calls_text(calls_of_verification(root, nullptr)),
              calls_text(calls_of([&] { verify_watched(root, RELEASE_PUBLIC_KEY, &watched); })));
}


INSTANTIATE_TEST_SUITE_P(Cases, NoteWithoutList, ::testing::ValuesIn(ARRANGEMENTS), CaseName());

} // namespace
