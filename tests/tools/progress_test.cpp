// Progress of long work on standard error: on a terminal for large trees,
// with --verbose whatever standard error is, never with --quiet; and what
// --quiet leaves of the rest.
#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/tools/signed_release.h"

namespace fs = std::filesystem;

namespace {

// How the command is run and what it is given.
enum class ErrorsTo { file, terminal };

// An empty `first` turns the case into a demand for an entirely empty standard error, and `last`
// is then never looked at.
struct ProgressCase {
    const char* name;
    const char* command; // "manifest" or "check"
    std::vector<std::string> options;
    size_t extra_files; // in "_brannock/many", beside the release's eight
    ErrorsTo errors;
    std::string first; // the first line of standard error; "" for no progress at all
    std::string last;  // its end
};

// The totals are `extra_files` plus the release's eight: 1000 gives 1008, 12 gives 20. Terminal
// cases end in "\r\n" because a terminal turns each newline into that pair, and the lone "\r" that
// opens an ending is the count being redrawn on one line. For check, the byte figures lie between
// `first` and `last`, so they are not compared.
const ProgressCase PROGRESS_CASES[] = {
    {"manifest of a large tree on a terminal", "manifest", {}, 1000, ErrorsTo::terminal,
     "qd-release: hashing 1008 files\r\n", "\rqd-release: hashed 1008 of 1008 files (100%)\r\n"},
    {"manifest of a small tree on a terminal", "manifest", {}, 0, ErrorsTo::terminal, "", ""},
    {"manifest of a large tree, quiet, on a terminal", "manifest", {"--quiet"}, 1000,
     ErrorsTo::terminal, "", ""},
    {"manifest of a large tree elsewhere", "manifest", {}, 1000, ErrorsTo::file, "", ""},
    {"manifest, verbose, elsewhere", "manifest", {"--verbose"}, 12, ErrorsTo::file,
     "qd-release: hashing 20 files\n", "\nqd-release: hashed 20 of 20 files (100%)\n"},
    {"check of a large tree on a terminal", "check", {}, 1000, ErrorsTo::terminal,
     "qd-release: verifying 1008 listed files, ", " bytes (100%)\r\n"},
    {"check of a large tree, quiet, on a terminal", "check", {"-q"}, 1000, ErrorsTo::terminal, "",
     ""},
    {"check of a small tree on a terminal", "check", {}, 0, ErrorsTo::terminal, "", ""},
    {"check, verbose, elsewhere", "check", {"-v"}, 0, ErrorsTo::file,
     "qd-release: verifying 8 listed files, ", " bytes (100%)\n"},
};

// GoogleTest finds this by argument type and prints the case's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const ProgressCase& c, std::ostream* out)
{
    *out << c.name;
}

class QdReleaseProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(QdReleaseProgress, IsShownWhereItHelps)
{
    const ProgressCase& c = GetParam();
    // Before the tree is made: under Wine a thousand files take seconds.
    if (c.errors == ErrorsTo::terminal)
        QD_POSIX_ONLY("a pseudo-terminal");
    SignedRelease release;
    ASSERT_TRUE(release.manifest_ok && release.signed_ok);
    if (c.extra_files > 0) {
        fs::create_directories(release.release / "_brannock/many");
        // The files are empty, named 0.py upwards, so they raise the file count without adding
        // bytes to hash.
        for (size_t i = 0; i < c.extra_files; i++)
            write_file(release.release / "_brannock/many" / (std::to_string(i) + ".py"), "");
        // The release was signed before these files existed, so check needs a new manifest that
        // lists them, and then a signature over that manifest, in this order. A manifest case
        // skips this, as the command under test lists them itself.
        if (std::string(c.command) == "check") {
            ASSERT_EQ(run_tool({"manifest", release.dir()}).status, 0);
            release.sign();
        }
    }
    // Options go between the command and the paths, as in "check -q <release> <public key>"; only
    // check takes the key.
    std::vector<std::string> args = {c.command};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(release.dir());
    if (std::string(c.command) == "check")
        args.push_back(release.public_key());

    std::string errors;
    ToolRun run;
    if (c.errors == ErrorsTo::terminal) {
        run = run_tool_with_terminal_errors(args, &errors);
    } else {
        run = run_tool(args);
        errors = run.err;
    }
    // Stops here on failure, so that an error message is not compared with progress text.
    ASSERT_EQ(run.status, 0) << errors;
    if (c.first.empty()) {
        EXPECT_EQ(errors, "");
        return;
    }
    EXPECT_EQ(errors.compare(0, c.first.size(), c.first), 0) << errors;
    // Must be fatal: with output shorter than `last`, the unsigned subtraction below would wrap
    // and `substr` would throw.
    ASSERT_GE(errors.size(), c.last.size());
    EXPECT_EQ(errors.substr(errors.size() - c.last.size()), c.last) << errors;
    if (c.errors == ErrorsTo::file) {
        EXPECT_EQ(errors.find('\r'), std::string::npos) << "lines of their own: " << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseProgress, ::testing::ValuesIn(PROGRESS_CASES), CaseName());

// --quiet leaves the result: "verified" from check, nothing from manifest.
TEST(QdReleaseQuiet, LeavesOnlyTheResult)
{
    SignedRelease release;
    ASSERT_TRUE(release.manifest_ok && release.signed_ok);
    ToolRun check = run_tool({"check", "--quiet", release.dir(), release.public_key()});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "verified\n");
    EXPECT_EQ(check.err, "");
    ToolRun manifest = run_tool({"manifest", "--quiet", release.dir()});
    EXPECT_EQ(manifest.status, 0) << manifest.err;
    EXPECT_EQ(manifest.out, "");
    EXPECT_EQ(manifest.err, "");

    // Changed only after the runs above, which need the release as it was signed. Quiet must still
    // let a refusal and its code through to standard error.
    write_file(release.release / "varnel.json", "{}\n");
    ToolRun refused = run_tool({"check", "-q", release.dir(), release.public_key()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("[REFUSED_DIGEST_DIFFERS]"), std::string::npos) << refused.err;
}

} // namespace
