// qd-release manifest: the exact format, and a refusal naming the path for
// everything the verification would refuse.
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/tools/release_tool_runner.h"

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
};

static void add(const fs::path& root, const std::string& path)
{
    write_file(root / path, "x");
}

static void remove_runtime(const fs::path& root)
{
    fs::remove_all(root / "_brannock");
}

static void many_files(const fs::path& root, size_t count, size_t name_length)
{
    fs::create_directories(root / "_brannock" / "many");
    for (size_t i = 0; i < count; i++) {
        std::string name = std::to_string(i);
        name.insert(0, name_length - name.size(), 'f');
        write_file(root / "_brannock" / "many" / name, "");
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
     [](const fs::path& r) { fs::create_symlink("runtime.py", r / "_brannock/link.py"); },
     "_brannock/link.py"},
    {"directory link",
     [](const fs::path& r) { fs::create_directory_symlink("../mql5", r / "_brannock/linked"); },
     "_brannock/linked"},
    {"dangling link outside the scanned directories",
     [](const fs::path& r) { fs::create_symlink("nowhere", r / "mql5/extra.ex5"); },
     "mql5/extra.ex5"},
    {"FIFO", [](const fs::path& r) { mkfifo((r / "_brannock/pipe").c_str(), 0600); },
     "_brannock/pipe"},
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
    {"missing required entry", [](const fs::path& r) { fs::remove(r / "varnel.json"); },
     "varnel.json"},
    {"missing required entry in a directory",
     [](const fs::path& r) { fs::remove_all(r / "mql5"); }, "mql5/Ferrowick.ex5"},
    {"missing runtime directory", remove_runtime, "_brannock"},
    {"more than 8192 files", [](const fs::path& r) { many_files(r, 8193, 8); }, ""},
    {"manifest over 2 MiB", [](const fs::path& r) { many_files(r, 7000, 240); }, ""},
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

    ToolRun run = run_tool({"manifest", release.path().string()});
    EXPECT_EQ(run.status, 1) << run.out;
    std::string named = refusal.named.empty() ? release.path().string() : refusal.named;
    EXPECT_NE(run.err.find(named), std::string::npos) << "expected " << named << " in: " << run.err;
    EXPECT_FALSE(exists_entry(release / "native-integrity.txt"));
    EXPECT_FALSE(exists_entry(release / ".native-integrity.txt.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseManifestRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<ManifestRefusal>& info) {
                             return test_name_of(info.param.name);
                         });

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
    fs::create_directory_symlink(release.path(), elsewhere / "link");
    for (const std::string& root : {(elsewhere / "link").string(), (elsewhere / "link").string() + "/"}) {
        ToolRun run = run_tool({"manifest", root});
        EXPECT_EQ(run.status, 1) << root;
        EXPECT_NE(run.err.find(elsewhere.path().string()), std::string::npos) << run.err;
    }
    EXPECT_FALSE(exists_entry(release / "native-integrity.txt"));
}
