// Quillarden.exe end to end: a signed installation holding the built launcher
// and the core program's stand-in, started the way a user starts it.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/case_name.h"
#include "tests/support/program_runner.h"
#include "tests/support/installation_builder.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wine_host.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const char kFailureLine[] =
    "Quillarden: Installation verification failed. Reinstall Quillarden from the official "
    "website. No trading command was sent.\n";

void make_executable(const fs::path& file)
{
#ifndef _WIN32
    fs::permissions(file, fs::perms::owner_all);
#else
    (void)file;
#endif
}

// The standard release, with the built launcher and the stand-in as its two
// programs, in a root whose name holds a blank.
class LauncherInstallation {
public:
    LauncherInstallation() : root_(scratch_.path() / "Quillarden Trading"), files(standard_release_files())
    {
        for (ReleaseFile& file : files) {
            if (file.path == "Quillarden.exe")
                file.contents = read_file(build_path(QD_LAUNCHER_FILE));
            if (file.path == "QuillardenCore.exe")
                file.contents = read_file(build_path(QD_CORE_STUB_FILE));
        }
    }

    void write()
    {
        for (const ReleaseFile& file : files)
            write_file(root_ / fs::u8path(file.path), file.contents);
        std::string manifest = manifest_for(files);
        write_file(root_ / "native-integrity.txt", manifest);
        write_file(root_ / "native-integrity.sig", signature_of(manifest, test_release_key_pair()));
        make_executable(launcher());
        make_executable(root_ / "QuillardenCore.exe");
    }

    const fs::path& root() const { return root_; }
    fs::path launcher() const { return root_ / "Quillarden.exe"; }
    // The core program's path as the launcher names it: the root in Windows
    // form, a backslash and the name.
    std::string core_path() const
    {
        WideString path = wide_path(root_);
        for (qd_wchar& c : path) {
            if (c == '/')
                c = '\\';
        }
        return from_wide(path.c_str()) + "\\QuillardenCore.exe";
    }

private:
    TempDir scratch_;
    fs::path root_;

public:
    std::vector<ReleaseFile> files;
};

class Launcher : public ::testing::Test {
protected:
    RunResult launch(const std::vector<std::string>& args) { return launch_with(run_for(args)); }

    ProgramRun run_for(const std::vector<std::string>& args)
    {
        ProgramRun run;
        run.program = installation.launcher();
        run.args = args;
        run.directory = elsewhere.path();
        run.environment["QD_STUB_REPORT"] = from_wide(wide_path(elsewhere / "report").c_str());
        run.environment["QD_STUB_EXIT_CODE"] = std::to_string(core_exit_code);
        return run;
    }

    RunResult launch_with(const ProgramRun& run)
    {
        RunResult result = run_program(run);
        EXPECT_TRUE(result.started);
        return result;
    }

    StubReport core() const { return read_stub_report(elsewhere / "report"); }

    // The tail the launcher was given: its command line after its quoted name.
    static std::string tail_of(const std::vector<std::string>& args)
    {
        std::string line = quote_command_line("launcher", args);
        return args.empty() ? "" : line.substr(std::string("\"launcher\" ").size());
    }

    void expect_core_command_line(const std::string& tail)
    {
        if (running_on_windows()) {
            EXPECT_EQ("\"" + installation.core_path() + "\" " + tail, core().command_line);
        }
    }

    LauncherInstallation installation;
    TempDir elsewhere;
    // The stand-in's code, unlike any of the launcher's own.
    int core_exit_code = 5;
};

// ---- The switch and what is no switch -------------------------------------

struct SwitchCase {
    const char* name;
    std::vector<std::string> args;
    bool verify_only;
};

void PrintTo(const SwitchCase& c, std::ostream* out)
{
    *out << c.name;
}

const SwitchCase kSwitchCases[] = {
    {"Exact", {"--verify-only"}, true},
    {"Capitals", {"--VERIFY-ONLY"}, false},
    {"MixedCase", {"--Verify-Only"}, false},
    {"FurtherArgument", {"--verify-only", "x"}, false},
    {"FurtherEmptyArgument", {"--verify-only", ""}, false},
    {"TrailingBlankInside", {"--verify-only "}, false},
    {"SingleDash", {"-verify-only"}, false},
};

class LauncherSwitch : public Launcher, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(LauncherSwitch, OnlyTheWholeTailVerifiesOnly)
{
    installation.write();
    RunResult result = launch(GetParam().args);
    EXPECT_EQ("", result.error_output);
    if (GetParam().verify_only) {
        EXPECT_EQ(0, result.exit_code);
        EXPECT_FALSE(core().present);
    } else {
        EXPECT_EQ(core_exit_code, result.exit_code);
        ASSERT_TRUE(core().present);
        EXPECT_EQ(GetParam().args, core().args);
        expect_core_command_line(tail_of(GetParam().args));
    }
}

INSTANTIATE_TEST_SUITE_P(Tails, LauncherSwitch, ::testing::ValuesIn(kSwitchCases), CaseName());

// ---- The tail reaches the core program unchanged ------------------------------

struct TailCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const TailCase& c, std::ostream* out)
{
    *out << c.name;
}

const TailCase kTailCases[] = {
    {"None", {}},
    {"Several", {"--account", "7", "--mode=live"}},
    {"InnerBlanks", {"a  b", " lead", "trail  "}},
    {"QuotedBlanks", {"\"a b\"", "\" \""}},
    {"Backslashes", {"C:\\Program Files\\", "\\\\server\\share", "a\\\"b"}},
    {"Empty", {"", "x", ""}},
    {"NonAscii", {"\xc3\xa4\xc3\xb6\xc3\xbc", "\xe2\x82\xac"}},
};

class LauncherTail : public Launcher, public ::testing::WithParamInterface<TailCase> {};

TEST_P(LauncherTail, ReachesTheCoreProgramUnchanged)
{
    installation.write();
    RunResult result = launch(GetParam().args);
    EXPECT_EQ(core_exit_code, result.exit_code);
    ASSERT_TRUE(core().present);
    EXPECT_EQ(GetParam().args, core().args);
    expect_core_command_line(tail_of(GetParam().args));
}

INSTANTIATE_TEST_SUITE_P(Arguments, LauncherTail, ::testing::ValuesIn(kTailCases), CaseName());

// Raw command lines that only a Windows program can be given. The start-up
// code must derive the tail exactly as command_line_tail does.
struct RawLineCase {
    const char* name;
    const char* after_name; // what follows the launcher's quoted path
    const char* tail;       // null: verify only
};

void PrintTo(const RawLineCase& c, std::ostream* out)
{
    *out << c.name;
}

const RawLineCase kRawLines[] = {
    {"SwitchAfterBlanksAndTabs", " \t \t--verify-only", nullptr},
    {"SwitchWithTrailingBlank", " --verify-only ", "--verify-only "},
    {"SwitchAfterControlCodes", "\x01\x1f--verify-only", nullptr},
    {"NameGoesOnAfterItsQuotes", "x  a  b  ", "a  b  "},
    {"QuotedPartInsideTheName", "\"x y\" a", "a"},
    {"TrailingBlanksKept", "  a \"b  c\"   ", "a \"b  c\"   "},
    {"NothingAfterTheName", "", ""},
    {"BlanksOnlyAfterTheName", "  \t ", ""},
};

class LauncherRawLine : public Launcher, public ::testing::WithParamInterface<RawLineCase> {};

TEST_P(LauncherRawLine, TailIsTheLineAfterTheProgramName)
{
    if (!running_on_windows())
        GTEST_SKIP() << "a POSIX program receives arguments, not a line: the start-up step "
                        "writes the line (tests/launcher/command_line_round_trip_test.cpp)";
    installation.write();
    ProgramRun run = run_for({});
    run.raw_command_line = "\"" + from_wide(wide_path(installation.launcher()).c_str()) + "\"" +
                           GetParam().after_name;
    RunResult result = launch_with(run);
    if (GetParam().tail == nullptr) {
        EXPECT_EQ(0, result.exit_code);
        EXPECT_FALSE(core().present);
    } else {
        EXPECT_EQ(core_exit_code, result.exit_code);
        expect_core_command_line(GetParam().tail);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LauncherRawLine, ::testing::ValuesIn(kRawLines), CaseName());

// ---- How the core program is started ---------------------------------------------

TEST_F(Launcher, CoreProgramGetsTheEnvironmentWithoutPythonVariables)
{
    installation.write();
    ProgramRun run = run_for({});
    run.environment["PYTHONPATH"] = "C:\\attacker\\lib";
    run.environment["PYTHONHOME"] = "C:\\attacker";
    run.environment["QD_TEST_KEPT"] = "kept \xc3\xa4 value";
    run.environment["PYTHONSTARTUP"] = "kept too";
    launch_with(run);
    StubReport report = core();
    ASSERT_TRUE(report.present);
    EXPECT_EQ(0u, report.environment.count("PYTHONPATH"));
    EXPECT_EQ(0u, report.environment.count("PYTHONHOME"));
    EXPECT_EQ("kept \xc3\xa4 value", report.environment["QD_TEST_KEPT"]);
    EXPECT_EQ("kept too", report.environment["PYTHONSTARTUP"]);
    EXPECT_EQ(run.environment["QD_STUB_REPORT"], report.environment["QD_STUB_REPORT"]);
#ifndef _WIN32
    // Everything else of the launcher's environment, unchanged.
    for (char** entry = environ; *entry != nullptr; entry++) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (run.environment.count(name) == 0) {
            EXPECT_EQ(text.substr(name.size() + 1), report.environment[name]) << name;
        }
    }
#endif
}

TEST_F(Launcher, CoreProgramStartsInTheRootWhateverTheLaunchersDirectory)
{
    installation.write();
    launch({});
    ASSERT_TRUE(core().present);
    EXPECT_EQ(fs::canonical(installation.root()), fs::canonical(fs::u8path(core().cwd)));
}

TEST_F(Launcher, NoArgumentsGiveTheQuotedCorePathAndOneBlank)
{
    installation.write();
    launch({});
    ASSERT_TRUE(core().present);
    EXPECT_TRUE(core().args.empty());
    if (running_on_windows()) {
        EXPECT_EQ("\"" + installation.core_path() + "\" ", core().command_line);
    }
}

TEST_F(Launcher, NoDescriptorOfTheReleaseReachesTheCoreProgram)
{
    if (running_on_windows())
        GTEST_SKIP() << "the core stand-in cannot list a Windows process's handles; the "
                        "launcher starts it without inheritance";
    installation.write();
    launch({});
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), core().descriptors);
}

TEST_F(Launcher, AtADriveRootRunsTheCoreProgramInThatRoot)
{
    // Started as Q:\Quillarden.exe, the root is "Q:", which Windows reads as
    // drive Q's current directory: here Q:\mql5, the launcher's own.
    installation.write();
    WineDrive drive('Q', installation.root());
    if (!drive.possible())
        GTEST_SKIP() << drive.why();
    ASSERT_TRUE(drive.mapped()) << drive.why();
    ProgramRun run = run_for({});
    run.program = "Q:\\Quillarden.exe";
    run.directory = "Q:\\mql5";
    run.environment["QD_STUB_PROBE"] = "Q:\\varnel.json";
    EXPECT_EQ(core_exit_code, launch_with(run).exit_code);
    StubReport report = core();
    ASSERT_TRUE(report.present);
    EXPECT_EQ("Q:\\", report.cwd);
    EXPECT_EQ("\"Q:\\QuillardenCore.exe\" ", report.command_line);
    EXPECT_EQ("0", report.probes["overwrite"]);
    EXPECT_EQ("0", report.probes["delete"]);
}

TEST_F(Launcher, ReleaseStaysPinnedWhileTheCoreProgramRuns)
{
    if (!running_on_windows())
        GTEST_SKIP() << "POSIX has no share modes: an open descriptor keeps no other process "
                        "from writing or deleting a file";
    installation.write();
    ProgramRun run = run_for({});
    run.environment["QD_STUB_PROBE"] = "varnel.json";
    launch_with(run);
    StubReport report = core();
    ASSERT_TRUE(report.present);
    EXPECT_EQ("0", report.probes["overwrite"]);
    EXPECT_EQ("0", report.probes["delete"]);
    // Released once the core program has ended.
    EXPECT_TRUE(try_overwrite(installation.root() / "varnel.json"));
    EXPECT_TRUE(try_delete(installation.root() / "varnel.json"));
}

// Deeper than the scratch directory, so that nothing above it is ever moved.
TEST_F(Launcher, RootsParentAndGrandparentStayInPlaceWhileTheCoreProgramRuns)
{
    if (!running_on_windows())
        GTEST_SKIP() << "POSIX has no share modes: a descriptor keeps no directory in place";
    installation.write();
    const fs::path grandparent = elsewhere / "grand";
    const fs::path parent = grandparent / "parent";
    fs::create_directories(parent);
    fs::rename(installation.root(), parent / "inst");
    ProgramRun run = run_for({});
    run.program = parent / "inst" / "Quillarden.exe";
    run.environment["QD_STUB_MOVE"] = from_wide(wide_path(parent).c_str()) + "|" +
                                      from_wide(wide_path(grandparent).c_str());
    EXPECT_EQ(core_exit_code, launch_with(run).exit_code);
    StubReport report = core();
    ASSERT_TRUE(report.present);
    EXPECT_EQ("00", report.probes["move"]) << "1: moved while the core program ran";
    // Released once the core program has ended.
    EXPECT_TRUE(try_rename(parent, grandparent / "parent.moved"));
    EXPECT_TRUE(try_rename(grandparent, elsewhere / "grand.moved"));
}

// ---- Exit codes -------------------------------------------------------------------

class LauncherExitCode : public Launcher, public ::testing::WithParamInterface<int> {};

TEST_P(LauncherExitCode, IsTheCoreProgramsOwn)
{
    installation.write();
    core_exit_code = GetParam();
    EXPECT_EQ(GetParam(), launch({"run"}).exit_code);
    EXPECT_TRUE(core().present);
}

INSTANTIATE_TEST_SUITE_P(Codes, LauncherExitCode, ::testing::Values(0, 1, 71, 72, 73, 74, 255));

// 259 is also the value of STILL_ACTIVE; read after the program has ended it
// is that program's own code.
TEST_F(Launcher, CoreProgramCodeOf259IsPassedOn)
{
    if (!running_on_windows())
        GTEST_SKIP() << "a POSIX exit status is 0 to 255 and can never be 259";
    installation.write();
    core_exit_code = 259;
    EXPECT_EQ(259, launch({"run"}).exit_code);
    EXPECT_TRUE(core().present);
}

// DLLs that the system's own DLLs import by name and that Windows or Wine
// would look for beside the program first. The launcher imports none of them
// and loads nothing before it verifies, so junk under those names in the root
// (which no scan looks at) changes nothing.
class LauncherPlantedDll : public Launcher, public ::testing::WithParamInterface<const char*> {};

TEST_P(LauncherPlantedDll, InTheRootIsNeverLoaded)
{
    installation.write();
    write_file(installation.root() / GetParam(), "MZ not a library");
    RunResult result = launch({"--verify-only"});
    EXPECT_EQ(0, result.exit_code);
    EXPECT_EQ("", result.error_output);
}

INSTANTIATE_TEST_SUITE_P(Names, LauncherPlantedDll,
                         ::testing::Values("version.dll", "win32u.dll"), CaseName());

TEST_F(Launcher, FailedVerificationShowsTheMessageOnceAndGives72)
{
    if (running_on_windows() && !running_under_wine())
        GTEST_SKIP() << "on Windows the message box waits for a user; "
                        "tests/launcher/message_window_test.sh shows it under Wine and Xvfb";
    if (running_on_windows() && getenv("DISPLAY") != nullptr && getenv("DISPLAY")[0] != 0)
        GTEST_SKIP() << "a display is present: the message box would wait for a user; "
                        "tests/launcher/message_window_test.sh shows it under Xvfb";
    installation.write();
    write_file(installation.root() / "varnel.json", "{\"varnel\": 2}\n");
    RunResult result = launch({});
    EXPECT_EQ(72, result.exit_code);
    EXPECT_FALSE(core().present);
    if (!running_on_windows()) {
        EXPECT_EQ(kFailureLine, result.error_output);
    }
}

TEST_F(Launcher, FailedVerificationWithTheSwitchGives72Silently)
{
    installation.write();
    write_file(installation.root() / "varnel.json", "{\"varnel\": 2}\n");
    RunResult result = launch({"--verify-only"});
    EXPECT_EQ(72, result.exit_code);
    EXPECT_EQ("", result.error_output);
    EXPECT_FALSE(core().present);
}

TEST_F(Launcher, VerifiedCoreProgramThatCannotStartGives73)
{
    // Listed and verified, but no program.
    for (ReleaseFile& file : installation.files) {
        if (file.path == "QuillardenCore.exe")
            file.contents = "core program";
    }
    installation.write();
    RunResult result = launch({"run"});
    EXPECT_EQ(73, result.exit_code);
    EXPECT_EQ("", result.error_output);
}

// ---- How long a root may be -------------------------------------------------

// Whether Windows takes the launcher's long paths: its manifest says
// longPathAware, so where ntdll answers for long paths at all (Windows 10
// 1607 and later, not Wine) the machine's setting decides; the POSIX
// layer's stand-in answers for itself.
bool launcher_may_use_long_paths()
{
#ifdef _WIN32
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlAreLongPathsEnabled") == NULL)
        return false;
    DWORD enabled = 0;
    DWORD size = sizeof enabled;
    return RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem",
                        L"LongPathsEnabled", RRF_RT_REG_DWORD, NULL, &enabled, &size) ==
               ERROR_SUCCESS &&
           enabled == 1;
#else
    HMODULE ntdll = LoadLibraryExW(u"ntdll.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (ntdll == nullptr)
        return false;
    auto query = module_entry_point<BOOLEAN (*)(void)>(ntdll, "RtlAreLongPathsEnabled");
    bool enabled = query != nullptr && query() != 0;
    FreeLibrary(ntdll);
    return enabled;
#endif
}

enum RootStart { STARTS, STARTS_WITH_LONG_PATHS, NEVER_STARTS };

struct RootLengthCase {
    const char* name;
    size_t units; // of the root's Windows form
    RootStart start;
};

void PrintTo(const RootLengthCase& c, std::ostream* out)
{
    *out << c.name;
}

// The core program's path is the root and 19 units; CreateProcessW takes
// paths of at most 259 units (MAX_PATH with the terminator) as the
// application name unless long paths are enabled, and as the current
// directory, kept with a trailing backslash, in any case.
const RootLengthCase kRootLengths[] = {
    {"LongestWhoseCorePathFitsMaxPath", 240, STARTS},
    {"CorePathPastMaxPath", 241, STARTS_WITH_LONG_PATHS},
    {"LongestCurrentDirectory", 258, STARTS_WITH_LONG_PATHS},
    {"CurrentDirectoryPastMaxPath", 259, NEVER_STARTS},
    {"WhereWineCorruptedTheLaunchersHeap", 280, NEVER_STARTS},
    {"WhereWineFaultedTheLauncher", 1030, NEVER_STARTS},
};

class LauncherRootLength : public Launcher, public ::testing::WithParamInterface<RootLengthCase> {};

TEST_P(LauncherRootLength, PastWhatCreateProcessTakesGives73WithoutStarting)
{
    if (running_on_windows() && GetParam().units + wide_len(QD_W("\\Quillarden.exe")) >= MAX_PATH)
        GTEST_SKIP() << "this build's CreateProcessW starts no program whose path is MAX_PATH "
                        "units or longer (Wine: error 2), so the test cannot start such a "
                        "launcher; CoreProgramStart.* starts from such a root in-process";
    installation.write();
    const fs::path root = path_of_units(elsewhere / "deep", GetParam().units);
    ASSERT_EQ(GetParam().units, wide_path(root).size());
    fs::create_directories(root.parent_path());
    fs::rename(installation.root(), root);
    ProgramRun verify_only = run_for({"--verify-only"});
    verify_only.program = root / "Quillarden.exe";
    ASSERT_EQ(0, launch_with(verify_only).exit_code) << "the root does not verify";
    ProgramRun run = run_for({"run"});
    run.program = root / "Quillarden.exe";

    const bool starts = GetParam().start == STARTS ||
                        (GetParam().start == STARTS_WITH_LONG_PATHS && launcher_may_use_long_paths());
    RunResult result = launch_with(run);
    EXPECT_EQ("", result.error_output);
    if (starts) {
        EXPECT_EQ(core_exit_code, result.exit_code);
        ASSERT_TRUE(core().present);
        EXPECT_EQ(fs::canonical(root), fs::canonical(fs::u8path(core().cwd)));
    } else {
        EXPECT_EQ(73, result.exit_code);
        EXPECT_FALSE(core().present);
    }
}

INSTANTIATE_TEST_SUITE_P(Roots, LauncherRootLength, ::testing::ValuesIn(kRootLengths), CaseName());

// Why the launcher makes no such call: under Wine a current directory past
// MAX_PATH is not refused, as Windows refuses it, but breaks the start. The
// bare call, in a program of its own, either corrupts that program's heap
// (glibc aborts it: "malloc(): corrupted top size") or starts the program in
// another directory.
TEST(UnderWine, ACurrentDirectoryPastMaxPathBreaksTheStart)
{
    if (!running_under_wine())
        GTEST_SKIP() << "shows what Wine makes of a start that Windows refuses";
#ifdef QD_START_IN_DIRECTORY_FILE
    TempDir scratch;
    const fs::path directory = path_of_units(scratch / "deep", 279);
    fs::create_directories(directory);
    ProgramRun run;
    run.program = build_path(QD_START_IN_DIRECTORY_FILE);
    run.args = {from_wide(wide_path(build_path(QD_CORE_STUB_FILE)).c_str()),
                from_wide(wide_path(directory).c_str())};
    run.environment["QD_STUB_REPORT"] = from_wide(wide_path(scratch / "report").c_str());
    RunResult result = run_program(run);
    ASSERT_TRUE(result.started);
    EXPECT_NE(10, result.exit_code)
        << "Wine now refuses the start as Windows does: docs/windows.md's Wine section must say so";
    StubReport report = read_stub_report(scratch / "report");
    const bool ran_there = result.exit_code == 20 && report.present &&
                           report.cwd == from_wide(wide_path(directory).c_str());
    EXPECT_FALSE(ran_there) << "Wine now starts a program there: docs/windows.md's Wine section "
                               "must say so";
#endif
}

#ifndef _WIN32
// Started by a name that is UTF-8, so that the start-up step takes its
// arguments and the launcher itself must find that its own path has no
// Windows form; started by the full path, the start-up step would refuse
// the arguments first (tests/platform/wwinmain_entry_test.cpp).
TEST(LauncherDirectory, RootWithoutAWindowsFormGives71)
{
    TempDir scratch;
    fs::path directory = scratch.path() / "not-utf8-\xff";
    fs::create_directories(directory);
    fs::copy_file(build_path(QD_LAUNCHER_FILE), directory / "Quillarden.exe");
    make_executable(directory / "Quillarden.exe");
    ProgramRun run;
    run.program = "./Quillarden.exe";
    run.directory = directory;
    RunResult result = run_program(run);
    EXPECT_EQ(71, result.exit_code);
    EXPECT_EQ("", result.error_output);
}

// An argument that is not UTF-8 has no Windows form, so the start-up step
// writes no command line and the launcher answers 71 before it verifies: an
// installation that would fail verification gives 71, not 72, and no
// message. The name the launcher is started by is an argument too, though
// its own path (through a link of that name) has a Windows form.
struct NotUtf8Case {
    const char* name;
    bool name_not_utf8;
    std::vector<std::string> args;
};

void PrintTo(const NotUtf8Case& c, std::ostream* out)
{
    *out << c.name;
}

const NotUtf8Case kNotUtf8Cases[] = {
    {"OwnName", true, {}},
    {"OnlyArgument", false, {"a\xff" "b"}},
    {"LaterArgument", false, {"--account", "\x80"}},
    {"AfterTheSwitch", false, {"--verify-only", "\xc3"}},
};

class LauncherNotUtf8 : public Launcher, public ::testing::WithParamInterface<NotUtf8Case> {};

TEST_P(LauncherNotUtf8, ArgumentGives71BeforeVerifying)
{
    installation.write();
    write_file(installation.root() / "varnel.json", "{\"varnel\": 2}\n");
    ProgramRun run = run_for(GetParam().args);
    if (GetParam().name_not_utf8) {
        run.program = elsewhere / "Quillarden-\xff.exe";
        fs::create_symlink(installation.launcher(), run.program);
    }
    RunResult result = launch_with(run);
    EXPECT_EQ(71, result.exit_code);
    EXPECT_EQ("", result.error_output);
    EXPECT_FALSE(core().present);
}

INSTANTIATE_TEST_SUITE_P(Arguments, LauncherNotUtf8, ::testing::ValuesIn(kNotUtf8Cases), CaseName());

// Started as .../a\b/inst/Quillarden.exe: the Windows form of that path
// would name .../a/b/inst, where a decoy installation verifies.
TEST_F(Launcher, OwnPathHoldingABackslashGives71NotTheDecoysAnswer)
{
    installation.write();
    const fs::path scratch = installation.root().parent_path();
    fs::create_directories(scratch / "a" / "b");
    fs::rename(installation.root(), scratch / "a" / "b" / "inst");
    ProgramRun run = run_for({"--verify-only"});
    run.program = scratch / "a" / "b" / "inst" / "Quillarden.exe";
    ASSERT_EQ(0, launch_with(run).exit_code) << "the decoy does not verify";

    const fs::path directory = scratch / "a\\b" / "inst";
    fs::create_directories(directory);
    fs::copy_file(build_path(QD_LAUNCHER_FILE), directory / "Quillarden.exe");
    make_executable(directory / "Quillarden.exe");
    run.program = directory / "Quillarden.exe";
    RunResult result = launch_with(run);
    EXPECT_EQ(71, result.exit_code);
    EXPECT_EQ("", result.error_output);
}

TEST(LauncherDirectory, ModulePathTooLongForItsBufferGives71)
{
    // 20 levels of 250 bytes: the path is far past what the module path
    // buffer (and the kernel's own report of it) can hold. Reached step by step.
    TempDir scratch;
    std::string level(250, 'd');
    fs::path deep = scratch.path();
    ASSERT_EQ(0, chdir(scratch.path().c_str()));
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(0, mkdir(level.c_str(), 0700));
        ASSERT_EQ(0, chdir(level.c_str()));
    }
    write_file("./Quillarden.exe", read_file(build_path(QD_LAUNCHER_FILE)));
    make_executable("./Quillarden.exe");
    pid_t pid = fork();
    if (pid == 0) {
        char* argv[] = {(char*)"./Quillarden.exe", nullptr};
        execv(argv[0], argv);
        _exit(126);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(0, chdir("/"));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(71, WEXITSTATUS(status));
    // TempDir cannot remove what is too deep for one path.
    ASSERT_EQ(0, system(("rm -rf '" + scratch.path().string() + "'/d*").c_str()));
}

TEST_F(Launcher, OneStartUnderValgrindLeaksNothingAndPassesNoDescriptor)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "valgrind cannot run a program built with a sanitizer";
#endif
    if (system("valgrind --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "valgrind is not installed";
    installation.write();
    core_exit_code = 0;
    ProgramRun run = run_for({"under", "valgrind"});
    // Valgrind reports on standard error, which the launcher leaves alone.
    run.wrapper = {"valgrind", "--track-fds=yes", "--leak-check=full", "--show-leak-kinds=all",
                   "--errors-for-leak-kinds=all", "--error-exitcode=99"};
    RunResult result = launch_with(run);
    const std::string& report = result.error_output;
    EXPECT_EQ(0, result.exit_code) << report;
    EXPECT_NE(std::string::npos, report.find("FILE DESCRIPTORS: 3 open (3 std) at exit")) << report;
    EXPECT_NE(std::string::npos, report.find("All heap blocks were freed")) << report;
    EXPECT_EQ((std::vector<std::string>{"under", "valgrind"}), core().args);
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), core().descriptors);
}
#endif

} // namespace
