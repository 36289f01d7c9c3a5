// qd-release check and what the Windows launcher does beyond the
// verification run here: listed names that Windows opens as a device or
// takes for one are failures; unlisted files in the root that Windows' loader
// or an embedded Python would take up are warnings, which leave the exit
// status alone.
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/temp_tree.h"
#include "tests/tools/signed_release.h"

namespace fs = std::filesystem;

namespace {

// The files written into the release and listed at the end of its manifest
// (lines 10 on), which is then signed as it stands: the tool's manifest
// refuses such names.
void listed_by_hand(SignedRelease& r, const std::vector<ReleaseFile>& files)
{
    std::string manifest = read_file(r.release / "native-integrity.txt");
    for (const ReleaseFile& file : files) {
        write_file(r.release / file.path, file.contents);
        manifest += manifest_line(sha256_hex(file.contents), file.path);
    }
    write_file(r.release / "native-integrity.txt", manifest);
    r.sign_as_written();
}

// Files in the root that the manifest does not list.
void unlisted(SignedRelease& r, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        write_file(r.release / name, "");
}

struct WindowsCase {
    const char* name;
    std::function<void(SignedRelease& release)> arrange;
    int status;
    std::vector<std::string> said;     // on standard error, in order
    std::vector<std::string> not_said; // nowhere on standard error
};

const WindowsCase WINDOWS_CASES[] = {
    {"a reserved name with blanks before its extension",
     [](SignedRelease& r) { listed_by_hand(r, {{"_brannock/nul .txt", "x"}}); }, 1,
     {"qd-release: line 10 of the manifest: \"_brannock/nul .txt\" has the segment \"nul .txt\", "
      "which Windows opens as a device",
      "the Windows launcher refuses it [WINDOWS_DEVICE_NAME]\n",
      "qd-release: 1 failure: 1 in names Windows makes its own\n"},
     {"not verified"}},
    {"the console names in any case",
     [](SignedRelease& r) {
         listed_by_hand(r, {{"_brannock/CONIN$", "x"}, {"mql5/conout$.log", "y"}});
     },
     1,
     {"line 10 of the manifest: \"_brannock/CONIN$\" has the segment \"CONIN$\"",
      "line 11 of the manifest: \"mql5/conout$.log\" has the segment \"conout$.log\"",
      "2 failures: 2 in names Windows makes its own"},
     {}},
    {"two names one under Unicode's case mapping",
     [](SignedRelease& r) {
         listed_by_hand(r, {{"_brannock/\xC3\xA9.py", "a"}, {"_brannock/\xC3\x89.py", "b"},
                            {"\xCF\x83.txt", "c"}, {"\xCF\x82.txt", "d"}});
     },
     1,
     {"line 11 of the manifest: \"_brannock/\\xC3\\x89.py\" differs from \"_brannock/\\xC3\\xA9.py\" "
      "(line 10) only in letter case beyond ASCII",
      "[SAME_NAME_ON_WINDOWS]", "line 13 of the manifest", "(line 12)",
      "2 failures: 2 in names Windows makes its own"},
     {}},
    {"names Windows keeps apart",
     [](SignedRelease& r) {
         listed_by_hand(r, {{"_brannock/null.txt", "a"}, {"_brannock/CONINX", "b"},
                            {"\xC3\x9F.txt", "c"}, {"SS.txt", "d"}});
     },
     0, {}, {"qd-release"}},
    {"a failure of the verification comes first",
     [](SignedRelease& r) {
         listed_by_hand(r, {{"_brannock/aux .py", "x"}});
         write_file(r.release / "varnel.json", "{}\n");
     },
     1,
     {"not verified: line 9 of the manifest", "[REFUSED_DIGEST_DIFFERS]",
      "\"_brannock/aux .py\" has the segment", "[WINDOWS_DEVICE_NAME]",
      "2 failures: 1 found by the verification, 1 in names Windows makes its own"},
     {}},
    {"unlisted files the loader or Python would take up are warned about",
     [](SignedRelease& r) {
         unlisted(r, {"evil.dll", "QuillardenCore.exe.manifest", "pyvenv.cfg", "python311._pth",
                      "Other.DLL. "});
         fs::create_directory(r.release / "QuillardenCore.exe.local");
     },
     0,
     {"qd-release: warning: \"Other.DLL. \" in the root is not listed in the manifest, and Windows' "
      "loader looks for a program's DLLs",
      "warning: \"QuillardenCore.exe.local\" in the root", "DotLocal",
      "warning: \"QuillardenCore.exe.manifest\" in the root", "warning: \"evil.dll\" in the root",
      "warning: \"python311._pth\" in the root", "warning: \"pyvenv.cfg\" in the root",
      "the verification does not look at the root's unlisted files\n"},
     {"failure"}},
    {"listed ones, others and those below the root are not",
     [](SignedRelease& r) {
         write_file(r.release / "listed.dll", "");
         ASSERT_EQ(run_tool({"manifest", r.dir()}).status, 0);
         r.sign();
         unlisted(r, {"notes.txt", "mql5/helper.dll", "readme.manifest.txt"});
     },
     0, {}, {"warning"}},
};

void PrintTo(const WindowsCase& c, std::ostream* out)
{
    *out << c.name;
}

class QdReleaseCheckWindows : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(QdReleaseCheckWindows, AgreesWithTheWindowsLauncher)
{
    const WindowsCase& c = GetParam();
    SignedRelease signed_release;
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    c.arrange(signed_release);
    ToolRun run = signed_release.check();
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out.find("verified\n") != std::string::npos, c.status == 0) << run.out;
    expect_in_order(run.err, c.said);
    for (const std::string& words : c.not_said)
        EXPECT_EQ(run.err.find(words), std::string::npos) << "unexpected " << words << " in: " << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseCheckWindows, ::testing::ValuesIn(WINDOWS_CASES),
                         CaseName());

TEST(QdReleaseCheckWindows, KeepsItsWarningsToItselfWhenQuiet)
{
    SignedRelease signed_release;
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    unlisted(signed_release, {"evil.dll"});
    ToolRun run = run_tool({"check", "--quiet", signed_release.dir(), signed_release.public_key()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST(QdReleaseCheckWindows, NamesBothInItsJson)
{
    SignedRelease signed_release;
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    listed_by_hand(signed_release, {{"_brannock/COM1 .log", "x"}});
    unlisted(signed_release, {"evil.dll"});
    ToolRun run = run_tool({"check", "--json", signed_release.dir(), signed_release.public_key()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(R"("verified":true)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"({"kind":"windows_name","reason":"WINDOWS_DEVICE_NAME","path":"_brannock/COM1 .log","line":10,)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(R"("warnings":[{"warning":"UNLISTED_LOADABLE","path":"evil.dll","message":"\"evil.dll\" in the root)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(R"("failure_count":1,)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("ok":false})"), std::string::npos) << run.out;
}

} // namespace
