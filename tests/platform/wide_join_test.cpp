// wide_join_path, the one join of "head + '\' + tail" in the system: the
// bound on both lengths together, and nothing written when it does not fit.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/temp_tree.h"

namespace {

WideString units_of(char c, size_t count)
{
    return WideString(count, (qd_wchar)c);
}

TEST(WideJoinPath, JoinsWithOneBackslashAndNothingElse)
{
    qd_wchar out[PATH_BUFFER_UNITS];
    ASSERT_EQ(wide_join_path(out, QD_W("C:\\root"), QD_W("a/b.txt")), 1);
    EXPECT_TRUE(WideString(out) == WideString(QD_W("C:\\root\\a/b.txt")));
    // Neither part is normalised: separators and dots stay as given.
    ASSERT_EQ(wide_join_path(out, QD_W("/r/"), QD_W("./x\\")), 1);
    EXPECT_TRUE(WideString(out) == WideString(QD_W("/r/\\./x\\")));
    ASSERT_EQ(wide_join_path(out, QD_W(""), QD_W("")), 1);
    EXPECT_TRUE(WideString(out) == WideString(QD_W("\\")));
}

TEST(WideJoinPath, BoundsBothLengthsTogether)
{
    struct Split {
        size_t head;
        size_t tail;
        bool fits;
    };
    const Split splits[] = {
        {MAX_JOINED_UNITS, 0, true},          {0, MAX_JOINED_UNITS, true},
        {4000, 93, true},                     {1, 4092, true},
        {MAX_JOINED_UNITS + 1, 0, false},     {0, MAX_JOINED_UNITS + 1, false},
        {4000, 94, false},                    {2047, 2047, false},
    };
    for (const Split& split : splits) {
        SCOPED_TRACE(std::to_string(split.head) + " + " + std::to_string(split.tail));
        WideString head = units_of('h', split.head);
        WideString tail = units_of('t', split.tail);
        qd_wchar out[PATH_BUFFER_UNITS];
        out[0] = 'x';
        out[1] = 0;
        ASSERT_EQ(wide_join_path(out, head.c_str(), tail.c_str()), split.fits ? 1 : 0);
        // A refused join writes nothing; with the backslash and the
        // terminator a joined path fills at most 4095 units of the buffer.
        WideString expected = split.fits ? head + QD_W("\\") + tail : WideString(QD_W("x"));
        EXPECT_TRUE(WideString(out) == expected);
        EXPECT_LE(wide_len(out) + 1, PATH_BUFFER_UNITS - 1);
    }
}

// The form a path is handed to the file system in: the \\?\ form of its
// root where the root needs no normalisation, every '/' as '\'.
TEST(WideSystemPath, GivesTheLongFormOfPlainRootsAndBackslashesEverywhere)
{
    struct Form {
        const qd_wchar* root;
        const qd_wchar* path;
        const qd_wchar* expected;
    };
    const Form forms[] = {
        {QD_W("C:\\inst"), QD_W("C:\\inst\\mql5/Ferrowick.ex5"),
         QD_W("\\\\?\\C:\\inst\\mql5\\Ferrowick.ex5")},
        {QD_W("c:/inst"), QD_W("c:/inst\\a/b"), QD_W("\\\\?\\c:\\inst\\a\\b")},
        {QD_W("Q:"), QD_W("Q:\\"), QD_W("\\\\?\\Q:\\")},
        {QD_W("C:\\inst"), QD_W("C:\\"), QD_W("\\\\?\\C:\\")},
        {QD_W("\\\\srv\\share\\inst"), QD_W("\\\\srv\\share\\inst\\a/b"),
         QD_W("\\\\?\\UNC\\srv\\share\\inst\\a\\b")},
        {QD_W("//srv/share"), QD_W("//srv/share/a"), QD_W("\\\\?\\UNC\\srv\\share\\a")},
        // Already in the long form: only the separators change.
        {QD_W("\\\\?\\C:\\inst"), QD_W("\\\\?\\C:\\inst\\a/b"),
         QD_W("\\\\?\\C:\\inst\\a\\b")},
        {QD_W("\\\\?\\UNC\\srv\\share"), QD_W("\\\\?\\UNC\\srv\\share\\a/b"),
         QD_W("\\\\?\\UNC\\srv\\share\\a\\b")},
        // What Windows would normalise stays in the form given.
        {QD_W("C:\\a\\..\\inst"), QD_W("C:\\a\\..\\inst\\x/y"), QD_W("C:\\a\\..\\inst\\x\\y")},
        {QD_W("C:\\a\\.\\inst"), QD_W("C:\\a\\.\\inst\\x"), QD_W("C:\\a\\.\\inst\\x")},
        {QD_W("C:\\a\\\\inst"), QD_W("C:\\a\\\\inst\\x"), QD_W("C:\\a\\\\inst\\x")},
        {QD_W("C:\\inst."), QD_W("C:\\inst.\\x"), QD_W("C:\\inst.\\x")},
        {QD_W("C:\\inst "), QD_W("C:\\inst \\x"), QD_W("C:\\inst \\x")},
        {QD_W("C:inst"), QD_W("C:inst\\x"), QD_W("C:inst\\x")},
        {QD_W("\\\\.\\C:\\inst"), QD_W("\\\\.\\C:\\inst\\x"), QD_W("\\\\.\\C:\\inst\\x")},
        {QD_W("\\\\srv"), QD_W("\\\\srv\\x"), QD_W("\\\\srv\\x")},
        // A POSIX path has no volume to name: as given.
        {QD_W("/tmp/inst"), QD_W("/tmp/inst/a/b"), QD_W("\\tmp\\inst\\a\\b")},
    };
    for (const Form& form : forms) {
        qd_wchar out[SYSTEM_PATH_UNITS];
        ASSERT_EQ(wide_system_path(out, form.root, form.path), out);
        EXPECT_TRUE(WideString(out) == WideString(form.expected));
    }
}

TEST(WideSystemPath, HoldsTheLongestPathWithTheLongestPrefix)
{
    WideString root = QD_W("\\\\s\\h");
    WideString path = root + units_of('x', PATH_BUFFER_UNITS - 1 - root.size());
    qd_wchar out[SYSTEM_PATH_UNITS];
    ASSERT_EQ(wide_system_path(out, root.c_str(), path.c_str()), out);
    EXPECT_EQ(wide_len(out), PATH_BUFFER_UNITS - 1 + 6);
    path += QD_W("x");
    EXPECT_EQ(wide_system_path(out, root.c_str(), path.c_str()), nullptr);
}

TEST(WideVolumeRootUnits, EndsAfterTheSeparatorAfterTheVolume)
{
    struct Volume {
        const qd_wchar* path;
        size_t units;
    };
    const Volume volumes[] = {
        {QD_W("C:\\a\\b"), 3},
        {QD_W("c:/a"), 3},
        {QD_W("\\\\srv\\share\\a"), 12},
        {QD_W("\\\\?\\C:\\a"), 7},
        {QD_W("\\\\?\\UNC\\srv\\share\\a"), 18},
        {QD_W("\\\\?\\unc\\srv\\share\\a"), 18},
        {QD_W("\\tmp\\a"), 1},
        {QD_W("/tmp/a"), 1},
        {QD_W("C:"), 0},
        {QD_W("C:a"), 0},
        {QD_W("\\\\srv\\share"), 0},
        {QD_W("\\\\?\\UNC\\srv\\share"), 0},
        {QD_W("inst"), 0},
    };
    for (const Volume& volume : volumes) {
        EXPECT_EQ(wide_volume_root_units(volume.path), volume.units)
            << "path of " << wide_len(volume.path) << " units";
    }
}

TEST(FoldAsciiLetter, FoldsTheTwentySixLettersOnly)
{
    for (unsigned c = 0; c < 0x10000; c++) {
        unsigned expected = (c >= 'a' && c <= 'z') ? c - 32 : c;
        ASSERT_EQ(fold_ascii_letter(c), expected) << c;
    }
}

} // namespace
