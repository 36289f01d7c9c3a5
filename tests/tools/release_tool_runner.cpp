#include "tests/tools/release_tool_runner.h"

#include <sodium.h>
#include <algorithm>
#include <stdlib.h>
#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/support/program_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/support/test_signing.h"
#include "tools/qd_release/host.h"

#ifdef _WIN32
// The tool started by CreateProcessW (tests/support/program_runner.cpp), its
// command line quoted by the C runtime's rules, the environment given as
// UTF-16, no console (as the POSIX tool runs in a session of its own, without
// a terminal) and its standard handles files of the run.
ToolRun run_tool(const std::vector<std::string>& args, const ToolInput& input)
{
    if (!input.descriptors.empty()) {
        ADD_FAILURE() << "descriptors beyond the standard three are POSIX's: skip the case";
        return ToolRun{-1, "", ""};
    }
    TempDir capture;
    ProgramRun run;
    run.program = build_path(QD_RELEASE_TOOL);
    run.args = args;
    for (const auto& pair : input.environment)
        run.environment[pair.first] = pair.second;
    run.standard_input = "NUL";
    if (!input.standard_input.empty()) {
        run.standard_input = capture / "stdin";
        write_file(run.standard_input, input.standard_input);
    }
    run.standard_output = capture / "out";
    run.standard_error = capture / "err";
    run.without_console = true;
    RunResult result = run_program(run);
    if (!result.started) {
        ADD_FAILURE() << "cannot start " << run.program;
        return ToolRun{-1, "", ""};
    }
    return ToolRun{result.exit_code, read_file(run.standard_output), read_file(run.standard_error)};
}

static ToolRun no_terminal_here()
{
    ADD_FAILURE() << "a pseudo-terminal is POSIX's: skip the case on Windows";
    return ToolRun{-1, "", ""};
}

ToolRun run_tool_on_terminal(const std::vector<std::string>&, const std::vector<TerminalExchange>&,
                             std::string*)
{
    return no_terminal_here();
}

ToolRun run_tool_writing_to_terminal(const std::vector<std::string>&)
{
    return no_terminal_here();
}

ToolRun run_tool_with_terminal_errors(const std::vector<std::string>&, std::string*)
{
    return no_terminal_here();
}
#else

static ToolRun collect(pid_t child, const TempDir& capture)
{
    int wait_status = wait_for_program(child);
    ToolRun run;
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.out = read_file(capture / "out");
    run.err = read_file(capture / "err");
    return run;
}

// Starts qd-release with args in a session of its own, so that nothing ever
// asks the terminal of whoever runs the tests, each descriptor opened as
// given. -1 when it cannot start.
static pid_t spawn_tool(const std::vector<std::string>& args, std::vector<SpawnOpen> opens,
                        const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    SpawnPlan plan;
    plan.argv = {QD_RELEASE_TOOL};
    plan.argv.insert(plan.argv.end(), args.begin(), args.end());
    for (const auto& pair : environment)
        plan.environment.push_back(pair.first + "=" + pair.second);
    plan.opens = std::move(opens);
    plan.new_session = true;
    pid_t child = spawn_program(plan);
    if (child < 0)
        ADD_FAILURE() << "cannot start " << QD_RELEASE_TOOL;
    return child;
}

ToolRun run_tool(const std::vector<std::string>& args, const ToolInput& input)
{
    TempDir capture;
    std::string in_path = "/dev/null";
    if (!input.standard_input.empty()) {
        in_path = (capture / "stdin").string();
        write_file(in_path, input.standard_input);
    }
    std::vector<SpawnOpen> opens = {{0, in_path, O_RDONLY},
                                    {1, (capture / "out").string(), O_WRONLY | O_CREAT},
                                    {2, (capture / "err").string(), O_WRONLY | O_CREAT}};
    for (const auto& descriptor : input.descriptors) {
        std::string path = (capture / ("fd" + std::to_string(descriptor.first))).string();
        write_file(path, descriptor.second);
        opens.push_back({descriptor.first, path, O_RDONLY});
    }
    pid_t child = spawn_tool(args, opens, input.environment);
    if (child < 0)
        return ToolRun{-1, "", ""};
    return collect(child, capture);
}

// Reads the terminal's master side until the text shown so far holds
// wanted (from *seen on), or the terminal closes. false when it closed first.
static bool read_terminal_until(int master, const std::string& wanted, std::string* shown,
                                size_t* seen)
{
    for (;;) {
        size_t found = shown->find(wanted, *seen);
        if (!wanted.empty() && found != std::string::npos) {
            *seen = found + wanted.size();
            return true;
        }
        char buffer[256];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // EIO: every descriptor of the terminal's other side has closed.
        if (got <= 0)
            return false;
        shown->append(buffer, (size_t)got);
    }
}

// A new pseudo-terminal: its master side, and the path of its other side in
// *path; -1 when none can be made.
static int open_pseudo_terminal(std::string* path)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "cannot make a pseudo-terminal";
        if (master >= 0)
            close(master);
        return -1;
    }
    *path = ptsname(master);
    return master;
}

// Runs qd-release with a pseudo-terminal as descriptor terminal_fd: 0, where
// it is also the controlling terminal (the first terminal a session leader
// opens), answering each prompt in turn; or 1 or 2, nothing typed on it. The
// other standard descriptors are /dev/null (input) and files; terminal is
// everything the terminal showed until the program had closed it.
static ToolRun run_tool_with_pseudo_terminal(const std::vector<std::string>& args, int terminal_fd,
                                             const std::vector<TerminalExchange>& exchanges,
                                             std::string* terminal)
{
    terminal->clear();
    std::string terminal_path;
    int master = open_pseudo_terminal(&terminal_path);
    if (master < 0)
        return ToolRun{-1, "", ""};
    TempDir capture;
    write_file(capture / "out", "");
    write_file(capture / "err", "");
    std::vector<SpawnOpen> opens = {{0, "/dev/null", O_RDONLY},
                                    {1, (capture / "out").string(), O_WRONLY | O_CREAT},
                                    {2, (capture / "err").string(), O_WRONLY | O_CREAT}};
    opens[terminal_fd] = {terminal_fd, terminal_path,
                          terminal_fd == 0 ? O_RDWR : O_WRONLY | O_NOCTTY};
    pid_t child = spawn_tool(args, opens);
    if (child < 0) {
        close(master);
        return ToolRun{-1, "", ""};
    }
    size_t seen = 0;
    for (const TerminalExchange& exchange : exchanges) {
        if (!read_terminal_until(master, exchange.prompt, terminal, &seen)) {
            ADD_FAILURE() << "the terminal never showed \"" << exchange.prompt << "\"; it showed: "
                          << *terminal;
            break;
        }
        // The prompt is shown once echo is off: what is typed now is not echoed.
        std::string typed = exchange.reply + "\n";
        if (write(master, typed.data(), typed.size()) != (ssize_t)typed.size())
            ADD_FAILURE() << "cannot type on the pseudo-terminal";
    }
    // Read while the program writes, so that a full terminal never holds it up.
    read_terminal_until(master, "", terminal, &seen);
    ToolRun run = collect(child, capture);
    close(master);
    return run;
}

ToolRun run_tool_on_terminal(const std::vector<std::string>& args,
                             const std::vector<TerminalExchange>& exchanges,
                             std::string* terminal)
{
    return run_tool_with_pseudo_terminal(args, 0, exchanges, terminal);
}

ToolRun run_tool_writing_to_terminal(const std::vector<std::string>& args)
{
    std::string shown;
    ToolRun run = run_tool_with_pseudo_terminal(args, 1, {}, &shown);
    run.out.clear();
    return run;
}

ToolRun run_tool_with_terminal_errors(const std::vector<std::string>& args, std::string* terminal)
{
    ToolRun run = run_tool_with_pseudo_terminal(args, 2, {}, terminal);
    run.err.clear();
    return run;
}

#endif

#ifdef _WIN32
// Windows opens these as devices, whatever follows a full stop and whatever
// blanks come before it; the digits include the superscripts one to three.
static bool is_device_name(const std::string& segment)
{
    std::string base = segment.substr(0, segment.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == device)
            return true;
    if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)
        return false;
    const std::string digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Why the Windows file system cannot hold segment as a name of its own; ""
// when it can.
static std::string unholdable(const std::string& segment)
{
    if (segment.empty())
        return "";
    for (unsigned char c : segment)
        if (c < 0x20 || std::string("\\:*?\"<>|").find((char)c) != std::string::npos)
            return "a character Windows refuses in a name";
    if (segment.back() == '.' || segment.back() == ' ')
        return "a trailing full stop or blank, which Windows drops";
    if (from_wide(to_wide(segment).c_str()) != segment)
        return "bytes that are not UTF-8";
    if (is_device_name(segment))
        return "a device name";
    return "";
}
#endif

void write_release_path(const std::filesystem::path& root, const std::string& relative,
                        const std::string& bytes)
{
#ifdef _WIN32
    std::filesystem::path at = root;
    for (size_t start = 0; start <= relative.size();) {
        size_t end = std::min(relative.find('/', start), relative.size());
        const std::string segment = relative.substr(start, end - start);
        std::string why = unholdable(segment);
        if (!why.empty())
            GTEST_SKIP() << "the Windows file system cannot hold this name (" << why
                         << "): \"" << segment << "\"";
        // A name found in other letter case only: the file system folds case.
        std::error_code error;
        const std::filesystem::path next = at / std::filesystem::u8path(segment);
        if (std::filesystem::exists(next, error)) {
            bool same = false;
            for (const auto& entry : std::filesystem::directory_iterator(at, error))
                same = same || entry.path().filename() == std::filesystem::u8path(segment);
            if (!same)
                GTEST_SKIP() << "the Windows file system cannot hold this name (it differs from "
                                "a neighbour's in letter case only): \""
                             << segment << "\"";
        }
        at = next;
        start = end + 1;
    }
#endif
    // The relative path is UTF-8; a narrow path would be read in the ANSI
    // code page on Windows.
    write_file(root / std::filesystem::u8path(relative), bytes);
}

void make_link_or_skip(const std::filesystem::path& target, const std::filesystem::path& link,
                       bool directory)
{
    std::string why;
    bool made = directory ? make_directory_symlink(target, link, &why)
                          : make_file_symlink(target, link, &why);
    if (!made)
        GTEST_SKIP() << why;
}

void write_release_files(const std::filesystem::path& root, const std::vector<ReleaseFile>& files)
{
    for (const ReleaseFile& file : files) {
        write_release_path(root, file.path, file.contents);
        if (::testing::Test::IsSkipped())
            return;
    }
}

void make_key_pair(const std::filesystem::path& name)
{
    ToolRun run = run_tool({"keygen", "--no-passphrase", name.string()});
    ASSERT_EQ(run.status, 0) << run.err;
}

void make_owner_only(const std::filesystem::path& path)
{
#ifdef _WIN32
    std::string bytes = read_file(path);
    std::filesystem::remove(path);
    Failure why;
    std::filesystem::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
    ASSERT_EQ(host_write_new_file(temporary.string(), path.string(), bytes, Privacy::owner_only,
                                  Placing::never_replace, &why),
              WriteEnd::written)
        << why.message;
#else
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
#endif
}

bool reads_as_private(const std::filesystem::path& path, std::string* shared)
{
    int fd = -1;
    FileStatus status;
    if (host_open_for_reading(path.string(), &fd, &status) != OpenEnd::opened) {
        *shared = "cannot be opened";
        return false;
    }
    bool is_private = host_file_is_private(fd, shared);
    host_close(fd);
    return is_private;
}

void write_test_key_file(const std::filesystem::path& path)
{
    // Written as the tool writes a private file (Windows: its access list).
    Failure why;
    std::filesystem::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(host_write_new_file(temporary.string(), path.string(),
                                  std::string("QUILLARDEN-RELEASE-SECRET-KEY-1\n") +
                                      TEST_RELEASE_KEY_SEED_HEX + "\n",
                                  Privacy::owner_only, Placing::replace, &why),
              WriteEnd::written)
        << why.message;
}

void make_sealed_key_pair(const std::filesystem::path& name, const std::string& passphrase)
{
    ToolRun run = run_tool({"keygen", "--passphrase-env", "QD_TEST_PASSPHRASE", name.string()},
                           ToolInput{"", {{"QD_TEST_PASSPHRASE", passphrase}}, {}});
    ASSERT_EQ(run.status, 0) << run.err;
}

void sign_as_it_stands(const std::filesystem::path& root, const std::filesystem::path& key_file)
{
    std::string text = read_file(key_file);
    const std::string header = "QUILLARDEN-RELEASE-SECRET-KEY-1\n";
    ASSERT_EQ(text.compare(0, header.size(), header), 0) << key_file << " is not a plain key";
    std::vector<uint8_t> seed = decode_hex(text.substr(header.size(), 64));
    Ed25519KeyPair key;
    crypto_sign_seed_keypair(key.public_key, key.secret_key, seed.data());
    std::vector<uint8_t> signature = sign_message(key, read_file(root / "native-integrity.txt"));
    write_file(root / "native-integrity.sig", std::string(signature.begin(), signature.end()));
}

std::string key_id_of(const std::string& public_key_hex)
{
    std::vector<uint8_t> key = decode_hex(public_key_hex.substr(0, 64));
    uint8_t digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, key.data(), key.size(), NULL, 0);
    return encode_hex(digest, 8);
}

bool exists_entry(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
}

bool has_temporary_file(const std::filesystem::path& directory)
{
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0)
            return true;
    }
    return false;
}

void expect_in_order(const std::string& text, const std::vector<std::string>& words)
{
    size_t at = 0;
    for (const std::string& word : words) {
        size_t found = text.find(word, at);
        EXPECT_NE(found, std::string::npos) << "expected " << word << " in order in: " << text;
        if (found != std::string::npos)
            at = found + word.size();
    }
}
