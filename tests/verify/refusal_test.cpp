// The one rule of refusals: the first note stands, into a Refusal only when
// there is one, its path cut to fit; the driver's line and its root-relative
// form of paths are added to that note alone. With a list of further notes,
// each failure that the driver goes past has a note of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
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
struct ListStep {
    RefusalReason reason;
    DWORD system_error;
    int passed_over; // what pass_over_refusal answers; -1: not asked
};

struct ListCase {
    const char* name;
    uint32_t capacity; // 0: no list
    std::vector<ListStep> steps;
    std::vector<RefusalReason> kept; // the refusal's own note, then the list's
    uint32_t dropped;
};

const ListCase LIST_CASES[] = {
    {"without a list nothing is passed over and the first note stands", 0,
     {{REFUSED_DIGEST_DIFFERS, 0, 0}, {REFUSED_UNLISTED_FILE, 0, 0}},
     {REFUSED_DIGEST_DIFFERS}, 0},
    {"failures of one entry are passed over, each with its note", 4,
     {{REFUSED_DIGEST_DIFFERS, 0, 1}, {REFUSED_NOT_OPENED, ERROR_FILE_NOT_FOUND, 1},
      {REFUSED_PATH_RULE, 0, 1}, {REFUSED_UNLISTED_FILE, 0, 1}},
     {REFUSED_DIGEST_DIFFERS, REFUSED_NOT_OPENED, REFUSED_PATH_RULE, REFUSED_UNLISTED_FILE}, 0},
    {"a failure that ends it stays open and takes no note after it", 4,
     {{REFUSED_DIGEST_DIFFERS, 0, 1}, {REFUSED_NO_MEMORY, 0, 0}, {REFUSED_UNLISTED_FILE, 0, 0}},
     {REFUSED_DIGEST_DIFFERS, REFUSED_NO_MEMORY}, 0},
    {"a bad signature ends it", 4, {{REFUSED_SIGNATURE_INVALID, 0, 0}},
     {REFUSED_SIGNATURE_INVALID}, 0},
    {"descriptors running out end it", 4,
     {{REFUSED_DIGEST_DIFFERS, 0, 1}, {REFUSED_NOT_OPENED, ERROR_TOO_MANY_OPEN_FILES, 0}},
     {REFUSED_DIGEST_DIFFERS, REFUSED_NOT_OPENED}, 0},
    {"memory running out in an opening ends it", 4,
     {{REFUSED_NOT_OPENED, ERROR_NOT_ENOUGH_MEMORY, 0}}, {REFUSED_NOT_OPENED}, 0},
    {"the callers' notes of an open failure change nothing", 4,
     {{REFUSED_LINK, 0, -1}, {REFUSED_NOT_OPENED, 0, 1}, {REFUSED_DIGEST_DIFFERS, 0, 1}},
     {REFUSED_LINK, REFUSED_DIGEST_DIFFERS}, 0},
    {"a full list keeps the first failures and, in its last place, the latest", 2,
     {{REFUSED_DIGEST_DIFFERS, 0, 1}, {REFUSED_NOT_OPENED, 0, 1}, {REFUSED_PATH_RULE, 0, 1},
      {REFUSED_UNLISTED_FILE, 0, 1}, {REFUSED_TOO_MANY_ENTRIES, 0, 0}},
     {REFUSED_DIGEST_DIFFERS, REFUSED_NOT_OPENED, REFUSED_TOO_MANY_ENTRIES}, 2},
};

void PrintTo(const ListCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusalList : public ::testing::TestWithParam<ListCase> {};

TEST_P(RefusalList, NotesEachFailureGonePast)
{
    const ListCase& c = GetParam();
    std::unique_ptr<Refusal> refusal = fresh_refusal();
    std::vector<Refusal> more(c.capacity + 1); // one place more, which must stay untouched
    if (c.capacity > 0) {
        refusal->more = more.data();
        refusal->more_capacity = c.capacity;
    }
    for (const ListStep& step : c.steps) {
        note_refusal(refusal.get(), step.reason, QD_W("x"), step.system_error);
        if (step.passed_over >= 0) {
            EXPECT_EQ(pass_over_refusal(refusal.get()), step.passed_over) << step.reason;
        }
    }
    std::vector<RefusalReason> kept = {refusal->reason};
    for (uint32_t i = 0; i < refusal->more_count; i++)
        kept.push_back(more[i].reason);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(refusal->more_dropped, c.dropped);
    EXPECT_EQ(more[c.capacity].reason, NOT_REFUSED) << "a note past the list's capacity";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalList, ::testing::ValuesIn(LIST_CASES),
                         CaseName());

TEST(RefusalList, LinesAndRelativePathsGoToEachNote)
{
    std::unique_ptr<Refusal> refusal = fresh_refusal();
    std::vector<Refusal> more(2);
    refusal->more = more.data();
    refusal->more_capacity = 2;
    EXPECT_EQ(pass_over_refusal(refusal.get()), 0) << "nothing to pass over";
    note_refusal(refusal.get(), REFUSED_DIGEST_DIFFERS, QD_W("/inst/root\\a.json"), 0);
    note_refusal_line(refusal.get(), 3);
    ASSERT_EQ(pass_over_refusal(refusal.get()), 1);
    note_refusal_line(refusal.get(), 4); // a note gone past takes no line
    note_refusal(refusal.get(), REFUSED_NOT_OPENED, QD_W("/inst/root\\mql5"), 2);
    note_refusal_line(refusal.get(), 5);
    note_refusal_line(refusal.get(), 6);
    note_refusal_below_root(refusal.get(), QD_W("/inst/root"));
    EXPECT_EQ(refusal->manifest_line, 3u);
    EXPECT_EQ(from_wide(refusal->path), "a.json");
    ASSERT_EQ(refusal->more_count, 1u);
    EXPECT_EQ(more[0].manifest_line, 5u);
    EXPECT_EQ(from_wide(more[0].path), "mql5");
    EXPECT_EQ(more[0].system_error, 2u);
}

} // namespace
