// The platform calls of a verification that notes nothing more than its
// first failure (the deliverables, which pass no refusal, and the release
// tool's --first, which passes one), call for call, in order, with the path
// of every opening and listing: held to the sequences recorded in
// platform_calls.txt, one block per case.
//
// A deliberate change of the calls is recorded anew by running, in the
// POSIX build,
//   QD_RECORD_PLATFORM_CALLS=1 tests/driver/test_verify_installation
//     --gtest_filter='Cases/PlatformCalls.*'
// (one command line), which rewrites platform_calls.txt in the source tree; `git diff` then shows
// exactly which calls changed.
//
// Each case's installation lists its scanned directories in an order that
// cannot change the sequence: no directory holds both a file and a
// subdirectory, so where the listing puts an entry moves no call.
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/driver/driver_test_support.h"
#include "verify/release_public_key.h"

#include "tests/support/case_name.h"
#include "tests/support/fault_switch.h"

namespace fs = std::filesystem;

namespace {

struct CallsCase {
    const char* name;
    std::function<void(TestInstallation&)> arrange;
    int fault_point; // a QdFaultPoint armed from its nth call on, or -1
    unsigned nth;
};

// The standard release without "_brannock/runtime.py": "_brannock" then holds
// only "lib", and "lib" only "helpers.py".
void write_release(TestInstallation& i)
{
    drop_file(i.files, "_brannock/runtime.py");
    i.write();
}

// Lines: 2 Quillarden.exe, 3 QuillardenCore.exe, 4 qd_verify.dll,
// 5 varnel.json, 6 osterly.json, 7 mql5/Ferrowick.ex5, 8 _brannock/lib/helpers.py.
std::vector<CallsCase> calls_cases()
{
    return {
        {"intact", write_release, -1, 0},
        {"intact with a data directory",
         [](TestInstallation& i) {
             i.files.push_back({"ravelwood/charts.json", "{}"});
             write_release(i);
         },
         -1, 0},
        {"a file changed",
         [](TestInstallation& i) {
             write_release(i);
             write_file(i / "osterly.json", "changed");
         },
         -1, 0},
        {"a listed file missing",
         [](TestInstallation& i) {
             write_release(i);
             fs::remove(i / "mql5/Ferrowick.ex5");
         },
         -1, 0},
        {"an unlisted file",
         [](TestInstallation& i) {
             drop_file(i.files, "_brannock/lib/helpers.py");
             write_release(i);
             write_file(i / "_brannock/lib/extra.py", "");
         },
         -1, 0},
        {"an unlisted data file",
         [](TestInstallation& i) {
             write_release(i);
             write_file(i / "ravelwood/extra.json", "");
         },
         -1, 0},
        {"a refused path",
         [](TestInstallation& i) {
             write_release(i);
             i.write_manifest(manifest_for(i.files) + manifest_line(sha256_hex(""), "_brannock/con"));
         },
         -1, 0},
        {"a line without its LF",
         [](TestInstallation& i) {
             write_release(i);
             std::string manifest = manifest_for(i.files);
             i.write_manifest(manifest.substr(0, manifest.size() - 1));
         },
         -1, 0},
        {"another key",
         [](TestInstallation& i) {
             write_release(i);
             i.write_manifest(manifest_for(i.files), random_key_pair());
         },
         -1, 0},
        {"a required entry not listed",
         [](TestInstallation& i) {
             drop_file(i.files, "varnel.json");
             write_release(i);
         },
         -1, 0},
        {"a listed file is a link",
         [](TestInstallation& i) {
             write_release(i);
             fs::remove(i / "_brannock/lib/helpers.py");
             std::string why;
             make_file_symlink(i / "varnel.json", i / "_brannock/lib/helpers.py", &why);
         },
         -1, 0},
        {"the hash provider failing", write_release, QD_FAULT_HASH_DATA, 3},
        {"openings failing", write_release, QD_FAULT_CREATE_FILE, 7},
        {"memory running out", write_release, QD_FAULT_ALLOC, 40},
    };
}

void PrintTo(const CallsCase& c, std::ostream* out)
{
    *out << c.name;
}

// The log of one run: a line per call, a run of the same call folded into
// one line ("ReadFile x3"), the root written as "<root>" (root holds it as the
// layer is given it, with '\\' between its segments). The root's
// ancestors, which the record holds too, are as many as the scratch
// directory lies deep on this machine: their openings are written as one
// line, "CreateFileW <each ancestor>", and their closings, which come last,
// are left out of the last run of CloseHandle.
struct CallLog {
    std::string root;
    std::vector<std::string> calls;
};
CallLog* g_log = nullptr;

const char ANCESTOR_OPENING[] = "CreateFileW <each ancestor>";

bool is_ancestor_of_root(const std::string& path)
{
    const std::string& root = g_log->root;
    return path.size() < root.size() && root.compare(0, path.size(), path) == 0 &&
           (path == "\\" || root[path.size()] == '\\');
}

void log_call(const char* function, const qd_wchar* path)
{
    std::string call = function;
    if (path != nullptr) {
        std::string text = from_wide(path);
        if (call == "CreateFileW" && is_ancestor_of_root(text)) {
            if (g_log->calls.empty() || g_log->calls.back() != ANCESTOR_OPENING)
                g_log->calls.push_back(ANCESTOR_OPENING);
            return;
        }
        if (text.compare(0, g_log->root.size(), g_log->root) == 0)
            text = "<root>" + text.substr(g_log->root.size());
        call += " " + text;
    }
    g_log->calls.push_back(call);
}

// Leaves out the closings of the ancestors' handles: the last ones.
void drop_ancestor_closings(std::vector<std::string>* calls, size_t ancestors)
{
    for (size_t i = calls->size(); i > 0 && ancestors > 0; i--) {
        if ((*calls)[i - 1] == "CloseHandle") {
            calls->erase(calls->begin() + (long)(i - 1));
            ancestors--;
        }
    }
}

std::string folded(const std::vector<std::string>& calls)
{
    std::string text;
    for (size_t i = 0; i < calls.size();) {
        size_t run = 1;
        while (i + run < calls.size() && calls[i + run] == calls[i])
            run++;
        text += calls[i] + (run > 1 ? " x" + std::to_string(run) : "") + "\n";
        i += run;
    }
    return text;
}

std::string calls_of(const TestInstallation& installation, const CallsCase& c, Refusal* refusal)
{
    const WideString root = installation.root();
    const size_t ancestors = ancestor_count(installation.directory().path());
    CallLog log = {from_wide(root.c_str()), {}};
    std::replace(log.root.begin(), log.root.end(), '/', '\\');
    g_log = &log;
    qd_fault_reset();
    // A count of openings counts those of the root's ancestors too.
    if (c.fault_point >= 0)
        qd_fault_arm_from((QdFaultPoint)c.fault_point,
                          c.nth + (c.fault_point == QD_FAULT_CREATE_FILE ? (unsigned)ancestors : 0));
    qd_fault_log_calls(log_call);
    PinnedRelease* record = refusal == nullptr
                                ? verify_installation(root.c_str())
                                : verify_installation_observed(root.c_str(), RELEASE_PUBLIC_KEY,
                                                               refusal, nullptr);
    if (record != nullptr)
        unpin_release(record);
    qd_fault_log_calls(nullptr);
    qd_fault_reset();
    g_log = nullptr;
    drop_ancestor_closings(&log.calls, ancestors);
    return folded(log.calls);
}

// The recorded file: for each case "== <name>", then its calls.
const char RECORD_FILE[] = QD_PLATFORM_CALLS_FILE;

std::map<std::string, std::string> read_record()
{
    std::map<std::string, std::string> blocks;
    std::ifstream in(RECORD_FILE);
    std::string line;
    std::string* block = nullptr;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "== ") == 0)
            block = &blocks[line.substr(3)];
        else if (block != nullptr)
            *block += line + "\n";
    }
    return blocks;
}

void write_record(const std::string& name, const std::string& calls)
{
    std::map<std::string, std::string> blocks = read_record();
    blocks[name] = calls;
    std::ofstream out(RECORD_FILE, std::ios::trunc);
    for (const auto& block : blocks)
        out << "== " << block.first << "\n" << block.second;
}

class PlatformCalls : public ::testing::TestWithParam<CallsCase> {};

TEST_P(PlatformCalls, AreTheRecordedOnes)
{
    SKIP_WITHOUT_FAULT_SWITCH();
    const CallsCase& c = GetParam();
    raise_descriptor_limit();
    TestInstallation installation;
    c.arrange(installation);
    // The provider loads once per process: its loading is out of the log.
    verify_and_release(installation);

    std::string deliverables = calls_of(installation, c, nullptr);
    std::unique_ptr<Refusal> refusal(new Refusal());
    std::string first_only = calls_of(installation, c, refusal.get());
    EXPECT_EQ(deliverables, first_only) << "a refusal asked for changed the calls";
    const std::string name = case_name(c.name);
    if (getenv("QD_RECORD_PLATFORM_CALLS") != nullptr) {
        write_record(name, deliverables);
        return;
    }
    std::map<std::string, std::string> record = read_record();
    ASSERT_EQ(record.count(name), 1u) << "no calls recorded for " << name << " in " << RECORD_FILE;
    EXPECT_EQ(record[name], deliverables);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformCalls, ::testing::ValuesIn(calls_cases()), CaseName());

} // namespace
