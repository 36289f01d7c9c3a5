// The one rule of refusals: the first note stands, into a Refusal only when
// there is one, its path cut to fit; the driver's line and its root-relative
// form of paths are added to that note alone. With an observer, each failure
// that the driver goes past is told to it and the next one noted anew; which
// failures it may go past is the reasons table's column.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/scratch_record.h"
#include "tests/support/temp_tree.h"
#include "verify/verify_internal.h"

namespace {

std::unique_ptr<Refusal> fresh_refusal()
{
    std::unique_ptr<Refusal> refusal(new Refusal());
    return refusal;
}

TEST(RefusalNotes, TheFirstNoteStands)
{
    std::unique_ptr<Refusal> refusal = fresh_refusal();
    EXPECT_EQ(note_refusal(refusal.get(), REFUSED_LINK, QD_W("_brannock/lib"), 0), 0);
    EXPECT_EQ(note_refusal(refusal.get(), REFUSED_NOT_OPENED, QD_W("_brannock/lib/x.py"), 5), 0);
    const uint8_t bytes[] = {'c', 'o', 'n'};
    note_refused_bytes(refusal.get(), REFUSED_PATH_RULE, PATH_DEVICE_NAME, bytes, 3, 0);
    EXPECT_EQ(refusal->reason, REFUSED_LINK);
    EXPECT_EQ(from_wide(refusal->path), "_brannock/lib");
    EXPECT_EQ(refusal->system_error, 0u);
    EXPECT_EQ(refusal->path_rule, PATH_RULES_KEPT);
}

TEST(RefusalNotes, WithoutARefusalNothingIsWritten)
{
    EXPECT_EQ(note_refusal(nullptr, REFUSED_NO_MEMORY, QD_W("x"), 8), 0);
    const uint8_t bytes[] = {'x'};
    EXPECT_EQ(note_refused_bytes(nullptr, REFUSED_PATH_RULE, PATH_EMPTY, bytes, 1, 0), 0);
    note_refusal_line(nullptr, 3);
    note_refusal_below_root(nullptr, QD_W("/root"));
}

TEST(RefusalNotes, BytesAreKeptOneUnitEachAndPathsCutToFit)
{
    std::unique_ptr<Refusal> refusal = fresh_refusal();
    const uint8_t bytes[] = {'a', 0xFF, 0x80, '/', 'b'};
    note_refused_bytes(refusal.get(), REFUSED_PATH_NOT_UTF8, PATH_RULES_KEPT, bytes, 5, 1113);
    ASSERT_EQ(wide_len(refusal->path), 5u);
    EXPECT_EQ(refusal->path[1], 0xFF);
    EXPECT_EQ(refusal->path[2], 0x80);
    EXPECT_EQ(refusal->system_error, 1113u);

    std::unique_ptr<Refusal> long_path = fresh_refusal();
    WideString path(PATH_BUFFER_UNITS + 10, (qd_wchar)'p');
    note_refusal(long_path.get(), REFUSED_JOIN_TOO_LONG, path.c_str(), 0);
    EXPECT_EQ(wide_len(long_path->path), PATH_BUFFER_UNITS - 1);

    std::unique_ptr<Refusal> long_bytes = fresh_refusal();
    std::string many(2 * PATH_BUFFER_UNITS, 'b');
    note_refused_bytes(long_bytes.get(), REFUSED_PATH_RULE, PATH_TOO_LONG,
                       (const uint8_t*)many.data(), many.size(), 0);
    EXPECT_EQ(wide_len(long_bytes->path), PATH_BUFFER_UNITS - 1);
    EXPECT_EQ(long_bytes->path_rule, PATH_TOO_LONG);
}

TEST(RefusalNotes, TheLineNamesANotedRefusalOnce)
{
    std::unique_ptr<Refusal> refusal = fresh_refusal();
    note_refusal_line(refusal.get(), 4);
    EXPECT_EQ(refusal->manifest_line, 0u) << "a line without a refusal";
    note_refusal(refusal.get(), REFUSED_DIGEST_DIFFERS, QD_W("a"), 0);
    note_refusal_line(refusal.get(), 4);
    note_refusal_line(refusal.get(), 9);
    EXPECT_EQ(refusal->manifest_line, 4u);
}

TEST(RefusalNotes, PathsBelowTheRootBecomeRelative)
{
    struct Case {
        const char* noted;
        const char* relative;
    };
    const Case cases[] = {
        {"/inst/root", ""},
        {"/inst/root\\_brannock/lib", "_brannock/lib"},
        {"_brannock/lib/x.py", "_brannock/lib/x.py"},
        {"/inst/rootless\\x", "/inst/rootless\\x"},
        {"/inst/ro", "/inst/ro"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noted);
        std::unique_ptr<Refusal> refusal = fresh_refusal();
        note_refusal(refusal.get(), REFUSED_NOT_OPENED, to_wide(c.noted).c_str(), 2);
        note_refusal_below_root(refusal.get(), QD_W("/inst/root"));
        EXPECT_EQ(from_wide(refusal->path), c.relative);
    }
}

// One failure met by the driver: noted, then asked about (or not, -1).
struct PassStep {
    RefusalReason reason;
    DWORD system_error;
    int passed_over; // what pass_over_refusal answers; -1: not asked
};

struct PassCase {
    const char* name;
    bool observed;
    std::vector<PassStep> steps;
    std::vector<RefusalReason> told; // what the observer was told, in order
    RefusalReason left;              // the refusal's note at the end
};

const PassCase PASS_CASES[] = {
    {"without an observer nothing is passed over and the first note stands", false,
     {{REFUSED_DIGEST_DIFFERS, 0, 0}, {REFUSED_UNLISTED_FILE, 0, 0}},
     {},
     REFUSED_DIGEST_DIFFERS},
    {"failures of one entry are passed over, each told", true,
     {{REFUSED_DIGEST_DIFFERS, 0, 1}, {REFUSED_NOT_OPENED, ERROR_FILE_NOT_FOUND, 1},
      {REFUSED_PATH_RULE, 0, 1}, {REFUSED_UNLISTED_FILE, 0, 1}},
     {REFUSED_DIGEST_DIFFERS, REFUSED_NOT_OPENED, REFUSED_PATH_RULE, REFUSED_UNLISTED_FILE},
     NOT_REFUSED},
    {"a failure that ends it is not told and stands", true,
     {{REFUSED_DIGEST_DIFFERS, 0, 1}, {REFUSED_NO_MEMORY, 0, 0}, {REFUSED_UNLISTED_FILE, 0, 0}},
     {REFUSED_DIGEST_DIFFERS},
     REFUSED_NO_MEMORY},
    {"a bad signature ends it", true, {{REFUSED_SIGNATURE_INVALID, 0, 0}}, {},
     REFUSED_SIGNATURE_INVALID},
    {"descriptors running out end it", true,
     {{REFUSED_DIGEST_DIFFERS, 0, 1}, {REFUSED_NOT_OPENED, ERROR_TOO_MANY_OPEN_FILES, 0}},
     {REFUSED_DIGEST_DIFFERS},
     REFUSED_NOT_OPENED},
    {"memory running out in an opening ends it", true,
     {{REFUSED_NOT_OPENED, ERROR_NOT_ENOUGH_MEMORY, 0}}, {}, REFUSED_NOT_OPENED},
    {"the callers' notes of a failure at hand change nothing", true,
     {{REFUSED_LINK, 0, -1}, {REFUSED_NOT_OPENED, 0, 1}, {REFUSED_DIGEST_DIFFERS, 0, 1}},
     {REFUSED_LINK, REFUSED_DIGEST_DIFFERS},
     NOT_REFUSED},
    {"a failure gone past within a deeper loop is gone past", true,
     {{REFUSED_UNLISTED_FILE, 0, 1}, {NOT_REFUSED, 0, 1}},
     {REFUSED_UNLISTED_FILE},
     NOT_REFUSED},
};

void PrintTo(const PassCase& c, std::ostream* out)
{
    *out << c.name;
}

// The observer of these tests: goes past whatever it is asked about, and
// keeps each note (their paths already relative).
struct Told {
    std::vector<Refusal> notes;
};

int go_past(void* context, const Refusal* note)
{
    ((Told*)context)->notes.push_back(*note);
    return 1;
}

void ignore_bytes(void*, uint32_t) {}

class PassingOver : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassingOver, TellsTheObserverOfEachFailureGonePast)
{
    const PassCase& c = GetParam();
    ScratchRecord record;
    std::unique_ptr<Refusal> refusal = fresh_refusal();
    Told told;
    const VerifyObserver observer = {go_past, ignore_bytes, &told};
    record->refusal = refusal.get();
    record->observer = c.observed ? &observer : nullptr;
    for (const PassStep& step : c.steps) {
        if (step.reason != NOT_REFUSED)
            note_refusal(refusal.get(), step.reason, QD_W("x"), step.system_error);
        if (step.passed_over >= 0) {
            EXPECT_EQ(pass_over_refusal(record.get(), QD_W("/root")), step.passed_over)
                << step.reason;
        }
    }
    record->refusal = nullptr;
    record->observer = nullptr;
    std::vector<RefusalReason> reasons;
    for (const Refusal& note : told.notes)
        reasons.push_back(note.reason);
    EXPECT_EQ(reasons, c.told);
    EXPECT_EQ(refusal->reason, c.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, PassingOver, ::testing::ValuesIn(PASS_CASES),
                         CaseName());

TEST(PassingOver, TheObserverIsToldOfACompleteNote)
{
    ScratchRecord record;
    std::unique_ptr<Refusal> refusal = fresh_refusal();
    Told told;
    const VerifyObserver observer = {go_past, ignore_bytes, &told};
    record->refusal = refusal.get();
    record->observer = &observer;
    EXPECT_EQ(pass_over_refusal(record.get(), QD_W("/inst/root")), 1) << "nothing to pass over";
    note_refusal(refusal.get(), REFUSED_DIGEST_DIFFERS, QD_W("/inst/root\\a.json"), 0);
    note_refusal_line(refusal.get(), 3);
    ASSERT_EQ(pass_over_refusal(record.get(), QD_W("/inst/root")), 1);
    note_refusal_line(refusal.get(), 4); // a note gone past takes no line
    note_refusal(refusal.get(), REFUSED_NOT_OPENED, QD_W("/inst/root\\mql5"), 2);
    note_refusal_line(refusal.get(), 5);
    note_refusal_line(refusal.get(), 6);
    ASSERT_EQ(pass_over_refusal(record.get(), QD_W("/inst/root")), 1);
    record->refusal = nullptr;
    record->observer = nullptr;
    ASSERT_EQ(told.notes.size(), 2u);
    EXPECT_EQ(told.notes[0].manifest_line, 3u);
    EXPECT_EQ(from_wide(told.notes[0].path), "a.json");
    EXPECT_EQ(told.notes[1].manifest_line, 5u);
    EXPECT_EQ(from_wide(told.notes[1].path), "mql5");
    EXPECT_EQ(told.notes[1].system_error, 2u);
}

} // namespace
