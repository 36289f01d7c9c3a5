// --json on check, inspect, manifest and diff: standard output holds exactly
// one object on one line, which a JSON parser reads, with the fields the
// docs/json.md lists; names that are not UTF-8, or hold control characters,
// quotes or backslashes, come through escaped and read back as the bytes
// they are.
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/case_name.h"
#include "tests/support/test_release_key.h"
#include "tests/tools/executable_fixture.h"
#include "tests/tools/signed_release.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A release, its keys and a second directory, for the cases to use.
struct JsonSetup {
    SignedRelease release;
    TempDir other;
};

struct JsonCase {
    const char* name;
    // Arranges what the case needs and gives the arguments.
    std::function<std::vector<std::string>(JsonSetup& setup)> arrange;
    int status;
    std::function<void(const json& object, JsonSetup& setup)> verify;
};

std::string vendor_digits(const JsonSetup& setup)
{
    return read_file(setup.release.public_key()).substr(0, 64);
}

std::string vendor_key_id(const JsonSetup& setup)
{
    return key_id_of(vendor_digits(setup));
}

// A copy of the release, with its own changes, signed with the same key.
std::string changed_copy(JsonSetup& setup)
{
    fs::path copy = setup.other / "new";
    fs::copy(setup.release.release.path(), copy, fs::copy_options::recursive);
    write_file(copy / "varnel.json", "{\"varnel\": 9}\n");
    fs::remove(copy / "_brannock/runtime.py");
    write_file(copy / "_brannock/added.py", "");
    EXPECT_EQ(run_tool({"manifest", copy.string()}).status, 0);
    EXPECT_EQ(run_tool({"sign", copy.string(), setup.release.key()}).status, 0);
    return copy.string();
}

const JsonCase JSON_CASES[] = {
    {"check verified",
     [](JsonSetup& s) {
         return std::vector<std::string>{"check", "--json", s.release.dir(), s.release.public_key()};
     },
     0,
     [](const json& o, JsonSetup& s) {
         EXPECT_EQ(o["command"], "check");
         EXPECT_TRUE(o["version"].is_string());
         EXPECT_EQ(o["directory"], s.release.dir());
         EXPECT_EQ(o["public_key"], vendor_digits(s));
         EXPECT_EQ(o["key_id"], vendor_key_id(s));
         EXPECT_EQ(o["first_only"], false);
         EXPECT_EQ(o["verified"], true);
         EXPECT_EQ(o["ended_early"], false);
         EXPECT_EQ(o["failures"], json::array());
         EXPECT_EQ(o["failures_not_listed"], 0);
         EXPECT_EQ(o["failure_count"], 0);
         ASSERT_EQ(o["deliverables"].size(), 2u);
         EXPECT_EQ(o["deliverables"][0]["file"], "Quillarden.exe");
         EXPECT_EQ(o["deliverables"][1]["file"], "qd_verify.dll");
         for (const json& d : o["deliverables"]) {
             EXPECT_EQ(d["key_read"], true);
             EXPECT_EQ(d["trusts_key"], true);
             EXPECT_EQ(d["test_key"], false);
             EXPECT_EQ(d["key_id"], vendor_key_id(s));
             EXPECT_EQ(d["public_key"], vendor_digits(s));
         }
         EXPECT_EQ(o["ok"], true);
     }},
    {"check with failures",
     [](JsonSetup& s) {
         write_file(s.release.release / "varnel.json", "{}\n");
         write_file(s.release.release / "_brannock/extra.py", "");
         write_file(s.release.release / "qd_verify.dll", "not a library");
         return std::vector<std::string>{"check", "--json", s.release.dir(), s.release.public_key()};
     },
     1,
     [](const json& o, JsonSetup&) {
         EXPECT_EQ(o["verified"], false);
         EXPECT_EQ(o["ok"], false);
         EXPECT_EQ(o["failure_count"], 4);
         ASSERT_EQ(o["failures"].size(), 4u);
         const json& f = o["failures"];
         EXPECT_EQ(f[0]["kind"], "verification");
         EXPECT_EQ(f[0]["reason"], "REFUSED_DIGEST_DIFFERS");
         EXPECT_EQ(f[0]["path"], "qd_verify.dll");
         EXPECT_EQ(f[0]["line"], 8);
         EXPECT_EQ(f[0]["system_error"], 0);
         EXPECT_NE(f[0]["message"].get<std::string>().find("line 8 of the manifest"),
                   std::string::npos);
         EXPECT_EQ(f[1]["reason"], "REFUSED_DIGEST_DIFFERS");
         EXPECT_EQ(f[1]["path"], "varnel.json");
         EXPECT_EQ(f[2]["reason"], "REFUSED_UNLISTED_FILE");
         EXPECT_EQ(f[2]["path"], "_brannock/extra.py");
         EXPECT_EQ(f[2]["line"], 0);
         EXPECT_EQ(f[3]["kind"], "deliverable");
         EXPECT_EQ(f[3]["reason"], "DELIVERABLE_KEY_UNREAD");
         EXPECT_EQ(f[3]["path"], "qd_verify.dll");
         EXPECT_EQ(o["deliverables"][1]["key_read"], false);
         EXPECT_TRUE(o["deliverables"][1]["key_id"].is_null());
     }},
    {"check --first",
     [](JsonSetup& s) {
         fs::remove(s.release.release / "osterly.json");
         write_file(s.release.release / "_brannock/extra.py", "");
         return std::vector<std::string>{"check", "--first", "--json", s.release.dir(),
                                         s.release.public_key()};
     },
     1,
     [](const json& o, JsonSetup&) {
         EXPECT_EQ(o["first_only"], true);
         ASSERT_EQ(o["failures"].size(), 1u);
         EXPECT_EQ(o["failures"][0]["reason"], "REFUSED_NOT_OPENED");
         EXPECT_EQ(o["failures"][0]["system_error"], 2);
         EXPECT_EQ(o["failure_count"], 1);
     }},
    {"check ended by the signature",
     [](JsonSetup& s) {
         write_file(s.release.release / "native-integrity.sig", std::string(64, 's'));
         return std::vector<std::string>{"check", "--json", s.release.dir(), s.release.public_key()};
     },
     1,
     [](const json& o, JsonSetup&) {
         EXPECT_EQ(o["ended_early"], true);
         ASSERT_EQ(o["failures"].size(), 1u);
         EXPECT_EQ(o["failures"][0]["reason"], "REFUSED_SIGNATURE_INVALID");
         EXPECT_EQ(o["failures"][0]["path"], "native-integrity.sig");
     }},
    {"check refused before the verification",
     [](JsonSetup& s) {
         return std::vector<std::string>{"check", "--json", s.release.dir(),
                                         (s.other / "missing.pub").string()};
     },
     1,
     [](const json& o, JsonSetup&) {
         EXPECT_EQ(o["command"], "check");
         EXPECT_EQ(o["ok"], false);
         EXPECT_NE(o["error"].get<std::string>().find("missing.pub"), std::string::npos);
     }},
    {"inspect of the built launcher",
     [](JsonSetup&) { return std::vector<std::string>{"inspect", "--json", QD_LAUNCHER}; }, 0,
     [](const json& o, JsonSetup&) {
         EXPECT_EQ(o["command"], "inspect");
         EXPECT_EQ(o["file"], QD_LAUNCHER);
         EXPECT_EQ(o["format"], "ELF 64-bit x86-64");
         EXPECT_EQ(o["public_key"], TEST_RELEASE_PUBLIC_KEY_HEX);
         EXPECT_EQ(o["key_id"], key_id_of(TEST_RELEASE_PUBLIC_KEY_HEX));
         EXPECT_EQ(o["test_key"], true);
         EXPECT_EQ(o["key_flags"], 1);
         EXPECT_TRUE(o["version_resource"].is_null());
         EXPECT_EQ(o["ok"], true);
     }},
    {"inspect of a PE file with a version resource",
     [](JsonSetup& s) {
         std::vector<FixtureSection> sections = {{".qdkey", key_record(vendor_digits(s), 0)}};
         sections.push_back({".rsrc", version_resource(pe_section_address(1),
                                                       {{"FileDescription", "tab\there"},
                                                        {"FileVersion", "1.2.3"},
                                                        {"ProductName", "Quillarden \"Q\""}})});
         write_file(s.other / "Quillarden.exe", pe_file(sections));
         return std::vector<std::string>{"inspect", "--json", (s.other / "Quillarden.exe").string()};
     },
     0,
     [](const json& o, JsonSetup& s) {
         EXPECT_EQ(o["format"], "PE32+ x86-64");
         EXPECT_EQ(o["key_id"], vendor_key_id(s));
         EXPECT_EQ(o["test_key"], false);
         EXPECT_EQ(o["version_resource"]["product_name"], "Quillarden \"Q\"");
         EXPECT_EQ(o["version_resource"]["file_description"], "tab\\u{9}here");
         EXPECT_EQ(o["version_resource"]["file_version"], "1.2.3");
     }},
    {"inspect refused",
     [](JsonSetup& s) {
         write_file(s.other / "notes.txt", "text");
         return std::vector<std::string>{"inspect", "--json", (s.other / "notes.txt").string()};
     },
     1,
     [](const json& o, JsonSetup&) {
         EXPECT_EQ(o["ok"], false);
         EXPECT_NE(o["error"].get<std::string>().find("neither an ELF nor a PE file"),
                   std::string::npos);
     }},
    {"manifest written again over a signed release",
     [](JsonSetup& s) { return std::vector<std::string>{"manifest", "--json", s.release.dir()}; }, 0,
     [](const json& o, JsonSetup& s) {
         EXPECT_EQ(o["command"], "manifest");
         EXPECT_EQ(o["directory"], s.release.dir());
         EXPECT_EQ(o["manifest"], (s.release.release / "native-integrity.txt").string());
         EXPECT_EQ(o["files"], 8);
         EXPECT_EQ(o["unchanged"], true);
         EXPECT_EQ(o["signature"], "holds");
         EXPECT_EQ(o["signature_key_id"], vendor_key_id(s));
         EXPECT_EQ(o["problems"], json::array());
         EXPECT_EQ(o["ok"], true);
     }},
    {"manifest dry run, a leftover warned about",
     [](JsonSetup& s) {
         write_file(s.release.release / "_brannock/.DS_Store", "");
         return std::vector<std::string>{"manifest", "--json", "--dry-run", s.release.dir()};
     },
     0,
     [](const json& o, JsonSetup& s) {
         EXPECT_TRUE(o["manifest"].is_null());
         EXPECT_EQ(o["dry_run"], true);
         EXPECT_EQ(o["files"], 9);
         EXPECT_EQ(o["unchanged"], false);
         EXPECT_EQ(o["signature"], "not_checked");
         const std::string would_write = o["would_write"].get<std::string>();
         EXPECT_NE(would_write.find(" _brannock/.DS_Store\n"), std::string::npos) << would_write;
         EXPECT_NE(read_file(s.release.release / "native-integrity.txt"), would_write);
         ASSERT_EQ(o["warnings"].size(), 1u);
         EXPECT_EQ(o["warnings"][0]["warning"], "LEFT_BEHIND");
         EXPECT_EQ(o["warnings"][0]["path"], "_brannock/.DS_Store");
     }},
    {"manifest refused, the names escaped",
     [](JsonSetup& s) {
         for (const char* name : {"bad\xFF.py", "new\nline.py", "quote\".py", "back\\slash.py",
                                  "nul .txt"})
             write_file(s.release.release / "_brannock" / name, "");
         return std::vector<std::string>{"manifest", "--json", s.release.dir()};
     },
     1,
     [](const json& o, JsonSetup&) {
         EXPECT_EQ(o["ok"], false);
         EXPECT_TRUE(o["manifest"].is_null());
         EXPECT_EQ(o["signature"], "not_checked");
         std::map<std::string, std::string> problems;
         for (const json& p : o["problems"])
             problems[p["path"].get<std::string>()] = p["problem"].get<std::string>();
         // A byte that is not UTF-8 reads back as the character of its value.
         EXPECT_EQ(problems["_brannock/bad\xC3\xBF.py"], "REFUSED_PATH_NOT_UTF8");
         EXPECT_EQ(problems["_brannock/new\nline.py"], "REFUSED_PATH_RULE");
         EXPECT_EQ(problems["_brannock/quote\".py"], "REFUSED_PATH_RULE");
         EXPECT_EQ(problems["_brannock/back\\slash.py"], "REFUSED_PATH_RULE");
         EXPECT_EQ(problems["_brannock/nul .txt"], "WINDOWS_DEVICE_NAME");
         EXPECT_EQ(problems.size(), 5u);
     }},
    {"inspect of a test-key build, the release key required",
     [](JsonSetup&) {
         return std::vector<std::string>{"inspect", "--json", "--require-release-key", QD_LAUNCHER};
     },
     1,
     [](const json& o, JsonSetup&) {
         EXPECT_EQ(o["file"], QD_LAUNCHER);
         EXPECT_EQ(o["test_key"], true);
     }},
    {"diff of two releases",
     [](JsonSetup& s) {
         std::string copy = changed_copy(s);
         return std::vector<std::string>{"diff", "--json", "--pubkey", s.release.public_key(),
                                         s.release.dir(), copy};
     },
     0,
     [](const json& o, JsonSetup& s) {
         EXPECT_EQ(o["command"], "diff");
         EXPECT_EQ(o["old"]["directory"], s.release.dir());
         EXPECT_EQ(o["old"]["files"], 8);
         EXPECT_EQ(o["old"]["key_id"], vendor_key_id(s));
         EXPECT_EQ(o["old"]["key_source"], "given");
         EXPECT_TRUE(o["old"]["test_key"].is_null());
         EXPECT_EQ(o["new"]["files"], 8);
         EXPECT_EQ(o["added"], json::array({"_brannock/added.py"}));
         EXPECT_EQ(o["removed"], json::array({"_brannock/runtime.py"}));
         ASSERT_EQ(o["changed"].size(), 1u);
         EXPECT_EQ(o["changed"][0]["path"], "varnel.json");
         EXPECT_EQ(o["changed"][0]["old_digest"], sha256_hex("{\"varnel\": 1}\n"));
         EXPECT_EQ(o["changed"][0]["new_digest"], sha256_hex("{\"varnel\": 9}\n"));
         EXPECT_EQ(o["ok"], true);
     }},
    {"diff --exit-code of releases that differ",
     [](JsonSetup& s) {
         std::string copy = changed_copy(s);
         return std::vector<std::string>{"diff", "--json", "--exit-code", s.release.dir(), copy};
     },
     1,
     [](const json& o, JsonSetup&) {
         EXPECT_EQ(o["added"], json::array({"_brannock/added.py"}));
         EXPECT_EQ(o["changed"].size(), 1u);
     }},
    {"diff against the deliverables' keys",
     [](JsonSetup& s) {
         return std::vector<std::string>{"diff", "--json", s.release.dir(), s.release.dir()};
     },
     0,
     [](const json& o, JsonSetup&) {
         EXPECT_EQ(o["old"]["key_source"], "deliverable");
         EXPECT_EQ(o["new"]["test_key"], false);
         EXPECT_EQ(o["added"], json::array());
         EXPECT_EQ(o["removed"], json::array());
         EXPECT_EQ(o["changed"], json::array());
     }},
    {"diff refused",
     [](JsonSetup& s) {
         return std::vector<std::string>{"diff", "--json", "--pubkey", TEST_RELEASE_PUBLIC_KEY_HEX,
                                         s.release.dir(), s.release.dir()};
     },
     1,
     [](const json& o, JsonSetup&) {
         EXPECT_EQ(o["ok"], false);
         EXPECT_NE(o["error"].get<std::string>().find("is not signed for key id"), std::string::npos);
     }},
};

void PrintTo(const JsonCase& c, std::ostream* out)
{
    *out << c.name;
}

class QdReleaseJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(QdReleaseJson, IsOneObjectWithTheDocumentedFields)
{
    JsonSetup setup;
    ASSERT_TRUE(setup.release.manifest_ok && setup.release.signed_ok);
    std::vector<std::string> args = GetParam().arrange(setup);
    ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    ASSERT_FALSE(run.out.empty()) << run.err;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
    json object = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(object.is_discarded()) << run.out;
    ASSERT_TRUE(object.is_object()) << run.out;
    EXPECT_EQ(object["command"], args[0]);
    EXPECT_EQ(object["ok"], run.status == 0);
    GetParam().verify(object, setup);
}

INSTANTIATE_TEST_SUITE_P(Cases, QdReleaseJson, ::testing::ValuesIn(JSON_CASES), CaseName());

// A mistake of the command line gives no object: exit status 2, and the
// message on standard error.
TEST(QdReleaseJson, AWrongCommandLineGivesNoObject)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"check", "--json", "dir"},
                                               {"manifest", "--json"},
                                               {"inspect", "--json", "--bogus", "file"},
                                               {"diff", "--json", "old"}}) {
        ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
    }
}

} // namespace
