// qd-release manifest: the exact format, and a refusal naming the path for
// everything the verification would refuse.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/release_tool_runner.h"
#include "tests/tools/signed_release.h"

namespace fs = std::filesystem;

TEST(QdReleaseManifest, ListsEveryFileInByteOrderButTheReleaseFiles)
{
    TempDir release;
    std::vector<ReleaseFile> files = standard_release_files();
    // Depth-first order would put "_brannock/lib/x.py" before "_brannock/lib.txt".
    files.push_back({"_brannock/lib.txt", "notes"});
    files.push_back({"_brannock/lib/x.py", ""});
    files.push_back({"ravelwood/caf\xC3\xA9.json", "{}"});
    write_release_files(release.path(), files);
    write_file(release / "native-integrity.sig", "an old signature");

    ToolRun run = run_tool({"manifest", release.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;

    std::sort(files.begin(), files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
    EXPECT_EQ(read_file(release / "native-integrity.txt"), manifest_for(files));
    EXPECT_FALSE(has_temporary_file(release.path()));

    // Made again over its own output, the manifest does not list itself.
    ASSERT_EQ(run_tool({"manifest", release.path().string()}).status, 0);
    EXPECT_EQ(read_file(release / "native-integrity.txt"), manifest_for(files));
}

struct ManifestRefusal {
    const char* name;
    std::function<void(const fs::path& root)> arrange;
    std::string named; // what the message must name; "" for the release directory
    std::vector<std::string> options = {}; // given before DIR
};

static void add(const fs::path& root, const std::string& path)
{
    write_release_path(root, path, "x");
}

static void remove_runtime(const fs::path& root)
{
    fs::remove_all(root / "_brannock");
}

// Spread over directories of 128 files: the limits count the files of the
// whole tree, wherever they are. Under Wine a new file's name is first
// looked for in its whole directory, letter case folded, so thousands of
// files made in one directory took a minute there.
static void many_files(const fs::path& root, size_t count, size_t name_length)
{
    const size_t per_directory = 128;
    for (size_t i = 0; i < count; i++) {
        fs::path directory = root / "_brannock" / "many" / std::to_string(i / per_directory);
        if (i % per_directory == 0)
            fs::create_directories(directory);
        std::string name = std::to_string(i);
        name.insert(0, name_length - name.size(), 'f');
        write_file(directory / name, "");
    }
}


static const ManifestRefusal REFUSALS[] = {
    {"device name", [](const fs::path& r) { add(r, "_brannock/con.txt"); }, "_brannock/con.txt"},
    {"trailing full stop", [](const fs::path& r) { add(r, "_brannock/notes."); }, "_brannock/notes."},
    {"backslash", [](const fs::path& r) { add(r, "_brannock/a\\b.py"); }, "_brannock/a\\x5Cb.py"},
    {"colon", [](const fs::path& r) { add(r, "mql5/a:b"); }, "mql5/a:b"},
    {"device name as a directory", [](const fs::path& r) { add(r, "_brannock/aux/x.py"); },
     "_brannock/aux"},
    {"superscript device name", [](const fs::path& r) { add(r, "_brannock/COM\xC2\xB9.log"); },
     "_brannock/COM\\xC2\\xB9.log"},
    {"not UTF-8", [](const fs::path& r) { add(r, "_brannock/\xFF.py"); }, "_brannock/\\xFF.py"},
    {"file link",
     [](const fs::path& r) { make_link_or_skip("runtime.py", r / "_brannock/link.py"); },
     "_brannock/link.py"},
    {"directory link",
     [](const fs::path& r) { make_link_or_skip("../mql5", r / "_brannock/linked", true); },
     "_brannock/linked"},
    {"dangling link outside the scanned directories",
     [](const fs::path& r) { make_link_or_skip("nowhere", r / "mql5/extra.ex5"); },
     "mql5/extra.ex5"},
#ifndef _WIN32
    {"FIFO", [](const fs::path& r) { mkfifo((r / "_brannock/pipe").c_str(), 0600); },
     "_brannock/pipe"},
#endif
    {"file names equal under case folding",
     [](const fs::path& r) {
         add(r, "_brannock/README.txt");
         add(r, "_brannock/Readme.txt");
     },
     "_brannock/README.txt"},
    {"directory names equal under case folding",
     [](const fs::path& r) {
         add(r, "_brannock/Lib/a.py");
         add(r, "_brannock/lib/b.py");
     },
     "_brannock/Lib"},
    {"the manifest's name in other letter case",
     [](const fs::path& r) { add(r, "NATIVE-INTEGRITY.TXT"); }, "NATIVE-INTEGRITY.TXT"},
    {"a leftover temporary file",
     [](const fs::path& r) { add(r, ".native-integrity.sig.tmp"); }, ".native-integrity.sig.tmp"},
    {"a plain file named like the data directory", [](const fs::path& r) { add(r, "Ravelwood"); },
     "Ravelwood"},
    {"directory beyond the scan's depth",
     [](const fs::path& r) { fs::create_directories(r / nested_runtime_directory(33)); },
     "\"" + nested_runtime_directory(33) + "\""},
    // What Windows makes of names the path rules let pass (the tool's own rules).
    {"names equal under Unicode's case mapping",
     [](const fs::path& r) {
         add(r, "_brannock/\xC3\x89.py");
         add(r, "_brannock/\xC3\xA9.py");
     },
     "\"_brannock/\\xC3\\xA9.py\" differs from \"_brannock/\\xC3\\x89.py\" only in letter case "
     "beyond ASCII"},
    {"Greek sigma and final sigma",
     [](const fs::path& r) {
         add(r, "_brannock/\xCF\x83.txt");
         add(r, "_brannock/\xCF\x82.txt");
     },
     "_brannock/\\xCF\\x83.txt"},
    {"directory names equal under Unicode's case mapping",
     [](const fs::path& r) {
         add(r, "ravelwood/\xC3\x84rger/a.json");
         add(r, "ravelwood/\xC3\xA4rger/b.json");
     },
     "ravelwood/\\xC3\\xA4rger"},
    {"a device name with a blank before its extension", [](const fs::path& r) { add(r, "_brannock/nul .txt"); },
     "\"_brannock/nul .txt\" has the segment \"nul .txt\", which Windows opens as a device"},
    {"a port name with blanks before its extension",
     [](const fs::path& r) { add(r, "_brannock/COM1  .log"); }, "\"COM1  .log\""},
    {"a printer port as a directory", [](const fs::path& r) { add(r, "_brannock/Lpt2 .d/x.py"); },
     "\"_brannock/Lpt2 .d\" has the segment"},
    {"the console input", [](const fs::path& r) { add(r, "mql5/CONIN$"); }, "\"mql5/CONIN$\""},
    {"the console output in lower case", [](const fs::path& r) { add(r, "_brannock/conout$"); },
     "\"_brannock/conout$\""},
    {"missing required entry", [](const fs::path& r) { fs::remove(r / "varnel.json"); },
     "varnel.json"},
    {"missing required entry in a directory",
     [](const fs::path& r) { fs::remove_all(r / "mql5"); }, "mql5/Ferrowick.ex5"},
    {"missing runtime directory", remove_runtime, "_brannock"},
    {"more than 8192 files", [](const fs::path& r) { many_files(r, 8193, 8); }, ""},
    // Left out with --exclude: what the verification would then refuse.
    {"a file left out of the runtime directory",
     [](const fs::path& r) { add(r, "_brannock/.DS_Store"); },
     "\"_brannock/.DS_Store\" is not listed in the manifest (\"_brannock\" may hold only listed files): --exclude leaves it out",
     {"--exclude", "*.DS_Store"}},
    {"a directory left out of the data directory",
     [](const fs::path& r) { add(r, "ravelwood/cache/a.json"); }, "\"ravelwood/cache\" is not listed in the manifest (\"ravelwood\" may hold only listed files): --exclude",
     {"--exclude=ravelwood/cache"}},
    {"a required entry left out", [](const fs::path&) {}, "the required entry \"varnel.json\"",
     {"--exclude", "*.json"}},
    {"a dry run of a tree it refuses", [](const fs::path& r) { add(r, "_brannock/nul .txt"); },
     "_brannock/nul .txt", {"--dry-run"}},
    {"manifest over 2 MiB", [](const fs::path& r) { many_files(r, 7000, 240); }, ""},
};

// The codes that --json gives manifest's problems where docs/json.md names
// them apart from the verification's reasons, by the case that shows each.
static const std::map<std::string, std::string> DOCUMENTED_CODES = {
    {"file link", "LINK"},
    {"FIFO", "NOT_REGULAR"},
    {"a plain file named like the data directory", "NOT_A_DIRECTORY"},
    {"directory beyond the scan's depth", "TOO_DEEP"},
    {"more than 8192 files", "TOO_MANY_FILES"},
    {"missing required entry", "REQUIRED_ENTRY_MISSING"},
    {"missing runtime directory", "RUNTIME_DIRECTORY_MISSING"},
    {"manifest over 2 MiB", "MANIFEST_TOO_LARGE"},
    {"a file left out of the runtime directory", "EXCLUDED_FROM_SCANNED_DIRECTORY"},
    {"colon", "REFUSED_PATH_RULE"},
};

// Test names and failure messages show the case by its name.
static void PrintTo(const ManifestRefusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class QdReleaseManifestRefusal : public ::testing::TestWithParam<ManifestRefusal> {};

TEST_P(QdReleaseManifestRefusal, NamesThePathAndWritesNothing)
{
    const ManifestRefusal& refusal = GetParam();
    TempDir release;
    write_release_files(release.path(), standard_release_files());
    refusal.arrange(release.path());
    if (::testing::Test::IsSkipped())
        return;

    std::vector<std::string> args = {"manifest"};
    args.insert(args.end(), refusal.options.begin(), refusal.options.end());
    args.push_back(release.path().string());
    ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 1) << run.out;
    std::string named = refusal.named.empty() ? release.path().string() : refusal.named;
    EXPECT_NE(run.err.find(named), std::string::npos) << "expected " << named << " in: " << run.err;
#ifdef _WIN32
    // Where names fold case, the manifest's name may be a file of the case
    // in other letter case: nothing was written if it keeps its bytes.
    if (exists_entry(release / "native-integrity.txt")) {
        EXPECT_EQ(read_file(release / "native-integrity.txt"), "x");
    }
#else
    EXPECT_FALSE(exists_entry(release / "native-integrity.txt"));
#endif
    EXPECT_FALSE(exists_entry(release / ".native-integrity.txt.tmp"));

    auto code = DOCUMENTED_CODES.find(refusal.name);
    if (code != DOCUMENTED_CODES.end()) {
        args.insert(args.begin() + 1, "--json");
        ToolRun json = run_tool(args);
        EXPECT_NE(json.out.find("{\"problem\":\"" + code->second + "\""), std::string::npos)
            << json.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseManifestRefusal, ::testing::ValuesIn(REFUSALS),
                         CaseName());

// The data directory in another letter case alone: Windows scans it under
// its name, the POSIX build tells the two names apart and refuses.
TEST(QdReleaseManifest, WarnsThatPosixRefusesTheDataDirectoryInAnotherCase)
{
    TempDir release;
    write_release_files(release.path(), standard_release_files());
    add(release.path(), "Ravelwood/a.json");
    ToolRun run = run_tool({"manifest", release.path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: \"Ravelwood\" is the data directory \"ravelwood\" in another "
                           "ASCII letter case"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the POSIX launcher and check refuse the release "
                           "(REFUSED_DATA_DIR_IN_OTHER_CASE)"),
              std::string::npos)
        << run.err;

    // By way of another name: a rename in letter case only may leave the
    // name as it was where the file system folds case.
    fs::rename(release / "Ravelwood", release / "ravelwood.tmp");
    fs::rename(release / "ravelwood.tmp", release / "ravelwood");
    ToolRun renamed = run_tool({"manifest", release.path().string()});
    EXPECT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(renamed.err.find("another ASCII letter case"), std::string::npos) << renamed.err;
}

// --exclude leaves files out; what is usually left behind by accident is
// listed all the same, and warned about.
struct SelectionCase {
    const char* name;
    std::vector<std::string> added;    // files added to the standard release
    std::vector<std::string> options;  // given before DIR
    std::vector<std::string> left_out; // of the files added
    std::vector<std::string> warned;   // each on standard error; none when empty
};

static const SelectionCase SELECTION_CASES[] = {
    {"a pattern matches at any depth", {"Quillarden.pdb", "mql5/Ferrowick.pdb", "pdb.txt"},
     {"--exclude", "*.pdb"}, {"Quillarden.pdb", "mql5/Ferrowick.pdb"}, {}},
    {"a directory is left out with all below it", {"symbols/a.sym", "symbols/b/c.sym", "symbolsX"},
     {"--exclude", "symbols"}, {"symbols/a.sym", "symbols/b/c.sym"}, {}},
    {"patterns add up", {"notes.txt", "build.log", "mql5/keep.log"},
     {"--exclude", "notes.txt", "--exclude=[b]uild.*"}, {"notes.txt", "build.log"}, {}},
    {"a pattern that matches nothing is warned about", {}, {"--exclude", "*.obj"}, {},
     {"warning: --exclude *.obj matches nothing"}},
    {"leftovers are listed and warned about",
     {"_brannock/.DS_Store", "mql5/Thumbs.db", "varnel.json~", "_brannock/.runtime.py.swp",
      "_brannock/lib/__pycache__/helpers.cpython-311.pyc"},
     {}, {},
     {"warning: \"_brannock/.DS_Store\" is listed, but is usually left behind by accident (a macOS "
      "Finder file): remove it and run 'qd-release manifest' again",
      "\"mql5/Thumbs.db\" is listed, but is usually left behind by accident (a Windows Explorer "
      "thumbnail cache): remove it, or leave it out with --exclude",
      "\"varnel.json~\" is listed", "\"_brannock/.runtime.py.swp\" is listed",
      "\"_brannock/lib/__pycache__\" is listed, but is usually left behind by accident (Python's "
      "bytecode cache"}},
    {"a bytecode cache beside shipped bytecode is no leftover",
     {"_brannock/lib/__pycache__/helpers.cpython-311.pyc", "_brannock/shipped.pyc"}, {}, {}, {}},
    {"a leftover left out is not warned about", {"Thumbs.db"}, {"--exclude", "Thumbs.db"},
     {"Thumbs.db"}, {}},
};

static void PrintTo(const SelectionCase& selection, std::ostream* out)
{
    *out << selection.name;
}

class QdReleaseManifestSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(QdReleaseManifestSelection, ListsWhatIsNotLeftOutAndWarnsAboutLeftovers)
{
    const SelectionCase& c = GetParam();
    TempDir release;
    std::vector<ReleaseFile> files = standard_release_files();
    write_release_files(release.path(), files);
    for (const std::string& path : c.added) {
        write_file(release / path, "x");
        if (std::find(c.left_out.begin(), c.left_out.end(), path) == c.left_out.end())
            files.push_back({path, "x"});
    }
    std::vector<std::string> args = {"manifest"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(release.path().string());
    ToolRun run = run_tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::sort(files.begin(), files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
    EXPECT_EQ(read_file(release / "native-integrity.txt"), manifest_for(files));
    for (const std::string& words : c.warned)
        EXPECT_NE(run.err.find(words), std::string::npos) << "expected " << words << " in: " << run.err;
    if (c.warned.empty()) {
        EXPECT_EQ(run.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseManifestSelection, ::testing::ValuesIn(SELECTION_CASES),
                         CaseName());

// --dry-run: the manifest it would write on standard output; the release,
// its old manifest and signature stay as they are.
TEST(QdReleaseManifest, ADryRunShowsTheManifestAndWritesNothing)
{
    TempDir release;
    std::vector<ReleaseFile> files = standard_release_files();
    write_release_files(release.path(), files);
    write_file(release / "Quillarden.pdb", "symbols");
    std::sort(files.begin(), files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
    const std::string dir = release.path().string();

    ToolRun first = run_tool({"manifest", "--dry-run", "--exclude", "*.pdb", dir});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, manifest_for(files));
    EXPECT_NE(first.err.find("dry run: " + dir + "/native-integrity.txt would list 8 files; nothing was written"),
              std::string::npos)
        << first.err;
    EXPECT_FALSE(exists_entry(release / "native-integrity.txt"));
    EXPECT_FALSE(has_temporary_file(release.path()));

    write_file(release / "native-integrity.txt", "an old manifest\n");
    write_file(release / "native-integrity.sig", "an old signature");
    ToolRun again = run_tool({"manifest", "--dry-run", "--quiet", dir});
    ASSERT_EQ(again.status, 0) << again.err;
    files.push_back({"Quillarden.pdb", "symbols"});
    std::sort(files.begin(), files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
    EXPECT_EQ(again.out, manifest_for(files));
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(read_file(release / "native-integrity.txt"), "an old manifest\n");
    EXPECT_EQ(read_file(release / "native-integrity.sig"), "an old signature");
}

TEST(QdReleaseManifest, AcceptsTheDeepestLevelTheScanReaches)
{
    TempDir release;
    write_release_files(release.path(), standard_release_files());
    fs::create_directories(release / nested_runtime_directory(32));
    ToolRun run = run_tool({"manifest", release.path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(QdReleaseManifest, RefusesARootThatIsALinkEvenWrittenWithASlash)
{
    TempDir release;
    write_release_files(release.path(), standard_release_files());
    TempDir elsewhere;
    make_link_or_skip(release.path(), elsewhere / "link", true);
    if (::testing::Test::IsSkipped())
        return;
    for (const std::string& root : {(elsewhere / "link").string(), (elsewhere / "link").string() + "/"}) {
        ToolRun run = run_tool({"manifest", root});
        EXPECT_EQ(run.status, 1) << root;
        EXPECT_NE(run.err.find(elsewhere.path().string()), std::string::npos) << run.err;
    }
    EXPECT_FALSE(exists_entry(release / "native-integrity.txt"));
}

// Names that look alike but that Windows keeps apart, or opens as files.
TEST(QdReleaseManifest, AcceptsNamesThatWindowsTellsApart)
{
    const std::vector<std::vector<std::string>> accepted = {
        // The simple mapping leaves the sharp s alone: "SS" is another name.
        {"_brannock/stra\xC3\x9F" "e.py", "_brannock/STRASSE.py"},
        // Beyond the BMP the upcase tables map nothing: Deseret long I and its small form.
        {"_brannock/\xF0\x90\x90\x80.py", "_brannock/\xF0\x90\x90\xA8.py"},
        {"_brannock/nulx .txt", "_brannock/CONIN.txt", "_brannock/COM10 .log", "_brannock/x nul.txt"},
        {"_brannock/caf\xC3\xA9.py", "_brannock/cafe.py"},
    };
    for (const std::vector<std::string>& names : accepted) {
        TempDir release;
        write_release_files(release.path(), standard_release_files());
        for (const std::string& name : names)
            add(release.path(), name);
        ToolRun run = run_tool({"manifest", release.path().string()});
        EXPECT_EQ(run.status, 0) << names[0] << ": " << run.err;
        std::string manifest = read_file(release / "native-integrity.txt");
        for (const std::string& name : names)
            EXPECT_NE(manifest.find(" " + name + "\n"), std::string::npos) << name;
    }
}

// Every problem is named before manifest refuses, and nothing is written.
TEST(QdReleaseManifest, ListsEveryProblemBeforeItRefuses)
{
    TempDir release;
    write_release_files(release.path(), standard_release_files());
    fs::remove(release / "osterly.json");
    add(release.path(), "_brannock/con.txt");
    add(release.path(), "_brannock/aux/inside.py"); // named once, for its directory
    add(release.path(), "_brannock/README.txt");
    add(release.path(), "_brannock/Readme.txt");
    add(release.path(), "ravelwood/prn .json");
    add(release.path(), "mql5/a:b");
    make_link_or_skip("runtime.py", release / "_brannock/link.py");
    if (::testing::Test::IsSkipped())
        return;

    ToolRun run = run_tool({"manifest", release.path().string()});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> named = {
        "\"_brannock/Readme.txt\" differs from \"_brannock/README.txt\"",
        "\"_brannock/aux\" breaks a path rule",
        "\"_brannock/con.txt\" breaks a path rule",
        "\"_brannock/link.py\" is a link or another reparse point",
        "\"mql5/a:b\" breaks a path rule",
        "\"ravelwood/prn .json\" has the segment",
        "the required entry \"osterly.json\" is not listed",
    };
    size_t lines = 0;
    for (size_t at = run.err.find("qd-release: refused: "); at != std::string::npos;
         at = run.err.find("qd-release: refused: ", at + 1))
        lines++;
    EXPECT_EQ(lines, named.size() + 1) << run.err;
    for (const std::string& words : named)
        EXPECT_NE(run.err.find(words), std::string::npos) << "expected " << words << " in: " << run.err;
    EXPECT_EQ(run.err.find("inside.py"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("qd-release: refused: 7 problems in " + release.path().string() +
                           "; nothing was written\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(exists_entry(release / "native-integrity.txt"));
}

// What manifest says of the old signature: it does not match only where the
// manifest changed; where it did not, whether it still holds under the key
// of the release's own launcher.
struct OldSignatureCase {
    const char* name;
    std::string trusted_key; // of the deliverables; "" for the vendor's own key
    std::function<void(SignedRelease& release)> arrange;
    std::string said; // on standard output after the "wrote" line; "" for nothing
};

static const OldSignatureCase OLD_SIGNATURE_CASES[] = {
    {"unchanged and signed for the launcher's key", "", [](SignedRelease&) {},
     "native-integrity.txt is unchanged, and native-integrity.sig still holds for key id VENDOR, "
     "the key of Quillarden.exe"},
    {"a file changed", "",
     [](SignedRelease& r) { write_file(r.release / "varnel.json", "{}\n"); },
     "the old native-integrity.sig does not match the new manifest: run 'qd-release sign'"},
    {"a file added", "", [](SignedRelease& r) { write_file(r.release / "_brannock/new.py", ""); },
     "the old native-integrity.sig does not match the new manifest"},
    {"unchanged but signed for another key than the launcher's", TEST_RELEASE_PUBLIC_KEY_HEX,
     [](SignedRelease&) {},
     "native-integrity.txt is unchanged, but native-integrity.sig does not verify under key id "
     "87f366d8ccae0830, the key of Quillarden.exe: run 'qd-release sign'"},
    {"unchanged and the signature cut short", "",
     [](SignedRelease& r) {
         write_file(r.release / "native-integrity.sig",
                    read_file(r.release / "native-integrity.sig").substr(0, 63));
     },
     "native-integrity.txt is unchanged, but native-integrity.sig does not verify under key id "
     "VENDOR"},
    {"no signature", "", [](SignedRelease& r) { fs::remove(r.release / "native-integrity.sig"); },
     ""},
};

static void PrintTo(const OldSignatureCase& c, std::ostream* out)
{
    *out << c.name;
}

class QdReleaseManifestOldSignature : public ::testing::TestWithParam<OldSignatureCase> {};

TEST_P(QdReleaseManifestOldSignature, IsSaidToDifferOnlyWhereItDoes)
{
    const OldSignatureCase& c = GetParam();
    SignedRelease signed_release(c.trusted_key);
    ASSERT_TRUE(signed_release.manifest_ok && signed_release.signed_ok);
    c.arrange(signed_release);
    ToolRun run = run_tool({"manifest", signed_release.dir()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string wrote = run.out.substr(0, run.out.find('\n') + 1);
    std::string said = run.out.substr(wrote.size());
    std::string expected = c.said;
    std::string vendor = key_id_of(read_file(signed_release.public_key()));
    if (expected.find("VENDOR") != std::string::npos)
        expected.replace(expected.find("VENDOR"), 6, vendor);
    if (expected.empty()) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_EQ(said.find(expected), 0u) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseManifestOldSignature, ::testing::ValuesIn(OLD_SIGNATURE_CASES),
                         CaseName());

// A launcher whose key cannot be read leaves it open whether the signature holds.
TEST(QdReleaseManifest, SaysWhenItCannotTellWhetherTheOldSignatureHolds)
{
    TempDir keys;
    make_key_pair(keys / "vendor");
    TempDir release;
    write_release_files(release.path(), standard_release_files());
    ASSERT_EQ(run_tool({"manifest", release.path().string()}).status, 0);
    ASSERT_EQ(run_tool({"sign", "--allow-other-key", release.path().string(),
                        (keys / "vendor.key").string()})
                  .status,
              0);
    ToolRun run = run_tool({"manifest", release.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("native-integrity.txt is unchanged; whether native-integrity.sig still "
                           "holds is not known"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("check with 'qd-release check'"), std::string::npos) << run.out;
}
