// The one rule of refusals: the first note stands, into a Refusal only when
// there is one, its path cut to fit; the driver's line and its root-relative
// form of paths are added to that note alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

} // namespace
