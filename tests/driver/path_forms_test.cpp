// The forms in which a root and the paths below it reach the file system:
// the \\?\ form of a root, paths past MAX_PATH, and a volume that answers
// fewer information classes (FAT32, exFAT).
#include "api/exports.h"
#include "tests/driver/driver_test_support.h"
#include "tests/support/wine_host.h"

namespace fs = std::filesystem;

namespace {

// ---- A volume without the attribute-tag class -------------------------------
// FAT32 and exFAT refuse FileAttributeTagInfo with ERROR_INVALID_PARAMETER,
// and Wine answers it everywhere: the stand-in models such a volume.

struct VolumeCase {
    const char* name;
    Needs needs;
    std::function<void(TestInstallation&, std::string*)> arrange;
    int expected;
};

const VolumeCase kVolumeCases[] = {
    {"intact", FAULTS, [](TestInstallation& i, std::string*) { i.write(); }, 1},
    {"a listed file changed", FAULTS,
     [](TestInstallation& i, std::string*) {
         i.write();
         write_file(i / "mql5/Ferrowick.ex5", "changed");
     },
     0},
    {"a listed directory that is a file", FAULTS,
     [](TestInstallation& i, std::string*) {
         i.write();
         fs::remove_all(i / "mql5");
         write_file(i / "mql5", "a file");
     },
     0},
};

class VolumeWithoutTheAttributeTagClass : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeWithoutTheAttributeTagClass, VerifiesAsAnyOther)
{
    const VolumeCase& c = GetParam();
    TestInstallation installation;
    std::string why = arrange_case(c.needs, c.arrange, installation);
    if (!why.empty())
        GTEST_SKIP() << why;
    qd_fault_reset();
    qd_fault_set_attribute_tag_class_missing(1);
    EXPECT_EQ(verify_and_release(installation), c.expected);
    qd_fault_reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, VolumeWithoutTheAttributeTagClass, ::testing::ValuesIn(kVolumeCases),
                         CaseName());

// ---- Roots in the \\?\ form --------------------------------------------------
// GetModuleFileNameW answers the form a program was started with, which on
// Windows can be \\?\C:\... (Wine drops the prefix there, so the export
// shows it). After \\?\ a '/' is a character, not a separator.

struct LongRootCase {
    const char* name;
    std::function<void(const TestInstallation&)> tamper;
    int expected;
};

const LongRootCase kLongRootCases[] = {
    {"intact", [](const TestInstallation&) {}, 1},
    {"a listed file below a directory changed",
     [](const TestInstallation& i) { write_file(i / "mql5/Ferrowick.ex5", "changed"); }, 0},
    {"an unlisted file below a directory",
     [](const TestInstallation& i) { write_file(i / "_brannock/lib/planted.py", "x"); }, 0},
};

class LongFormRoot : public ::testing::TestWithParam<LongRootCase> {};


TEST_P(LongFormRoot, AnswersAsThePlainRoot)
{
#ifndef _WIN32
    GTEST_SKIP() << "a POSIX path has no \\\\?\\ form (the layer's reading of the form is "
                    "tested with its file calls)";
#else
    const LongRootCase& c = GetParam();
    TestInstallation installation;
    installation.write();
    c.tamper(installation);
    const WideString plain = installation.root();
    ASSERT_EQ(plain.substr(1, 2), WideString(L":\\"));
    const WideString drive_form = L"\\\\?\\" + plain;
    EXPECT_EQ(qd_verify_release(plain.c_str()), c.expected);
    EXPECT_EQ(qd_verify_release(drive_form.c_str()), c.expected);
    EXPECT_EQ(verify_and_release(installation), c.expected);

    // Each test maps a share of its own name: the cases run side by side.
    const std::string share = "s" + std::to_string(GetCurrentProcessId());
    WineShare mapped(share, installation.directory().path());
    if (!mapped.mapped())
        GTEST_SKIP() << "no share to show the \\\\?\\UNC\\ form through: " << mapped.why();
    const WideString share_root = L"\\\\qdhost\\" + to_wide(share);
    const WideString unc_form = L"\\\\?\\UNC\\qdhost\\" + to_wide(share);
    EXPECT_EQ(qd_verify_release(share_root.c_str()), c.expected);
    EXPECT_EQ(qd_verify_release(unc_form.c_str()), c.expected);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, LongFormRoot, ::testing::ValuesIn(kLongRootCases), CaseName());

// ---- Paths past MAX_PATH -------------------------------------------------------
// On a Windows where the long-path setting is off (the default), a path of
// MAX_PATH units or more fails unless it is in the \\?\ form, and a DLL
// follows its host program. Wine has no such limit; under Wine
// long_path_trace.py runs this test with Wine's file trace and finds every
// path of the installation handed over in the \\?\ form.
TEST(LongJoinedPath, VerifiesWhereTheJoinedPathPassesMaxPath)
{
    TestInstallation installation;
    // _brannock/<seven segments of 40>/deep.py: about 300 units below the
    // root, so the joined path passes 300 units under any scratch directory.
    std::string deep = "_brannock";
    for (int i = 0; i < 7; i++)
        deep += "/" + std::string(39, (char)('a' + i)) + std::to_string(i);
    installation.files.push_back({deep + "/deep.py", "print('deep')\n"});
    installation.write();
    const size_t joined_units = installation.root().size() + 1 + deep.size() + 8;
    ASSERT_GT(joined_units, 300u);
    // Markers for long_path_trace.py in Wine's file trace: between them it
    // looks at the calls that name the root the first one gives.
    GetFileAttributesW((QD_W("qd-trace-verification-begins:") + installation.root()).c_str());
    EXPECT_EQ(verify_and_release(installation), 1);
    EXPECT_EQ(qd_verify_release(installation.root().c_str()), 1);
    GetFileAttributesW(QD_W("qd-trace-verification-ends"));
}

} // namespace
