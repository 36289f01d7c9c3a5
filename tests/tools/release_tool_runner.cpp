#include "tests/tools/release_tool_runner.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"
#include "tests/support/test_signing.h"

extern char** environ;

ToolRun run_tool(const std::vector<std::string>& args, const ToolInput& input)
{
    return run_program(QD_RELEASE_TOOL, args, input);
}

// argv for posix_spawn; words must outlive it.
static std::vector<char*> argv_of(std::vector<std::string>* words)
{
    std::vector<char*> argv;
    for (std::string& word : *words)
        argv.push_back(&word[0]);
    argv.push_back(NULL);
    return argv;
}

// This process's environment and the variables added.
static std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& added)
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != NULL; variable++)
        variables.push_back(*variable);
    for (const auto& pair : added)
        variables.push_back(pair.first + "=" + pair.second);
    return variables;
}

static ToolRun collect(pid_t child, const TempDir& capture)
{
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    ToolRun run;
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.out = read_file(capture / "out");
    run.err = read_file(capture / "err");
    return run;
}

ToolRun run_program(const std::string& program, const std::vector<std::string>& args,
                    const ToolInput& input)
{
    TempDir capture;
    std::string out_path = (capture / "out").string();
    std::string err_path = (capture / "err").string();

    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(&words);
    std::vector<std::string> variables = environment_with(input.environment);
    std::vector<char*> envp = argv_of(&variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<std::string> input_paths;
    input_paths.reserve(input.descriptors.size() + 1);
    if (input.standard_input.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else {
        input_paths.push_back((capture / "stdin").string());
        write_file(input_paths.back(), input.standard_input);
        posix_spawn_file_actions_addopen(&actions, 0, input_paths.back().c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
    for (const auto& descriptor : input.descriptors) {
        input_paths.push_back((capture / ("fd" + std::to_string(descriptor.first))).string());
        write_file(input_paths.back(), descriptor.second);
        posix_spawn_file_actions_addopen(&actions, descriptor.first, input_paths.back().c_str(),
                                         O_RDONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child;
    int spawned =
        posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return ToolRun{-1, "", ""};
    }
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

// Starts qd-release in a session of its own: standard input from in_path,
// standard output to out_path (opened on the terminal side with O_NOCTTY when
// out_is_terminal), standard error into the capture. 0 when it cannot start.
static pid_t spawn_tool(const std::vector<std::string>& args, const std::string& in_path,
                        int in_flags, const std::string& out_path, bool out_is_terminal,
                        const TempDir& capture)
{
    std::vector<std::string> words = {QD_RELEASE_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(&words);
    std::string err_path = (capture / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), in_flags, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                     out_is_terminal ? O_WRONLY | O_NOCTTY : O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child;
    int spawned = posix_spawn(&child, QD_RELEASE_TOOL, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << QD_RELEASE_TOOL;
        return 0;
    }
    return child;
}

ToolRun run_tool_on_terminal(const std::vector<std::string>& args,
                             const std::vector<TerminalExchange>& exchanges,
                             std::string* terminal)
{
    terminal->clear();
    std::string terminal_path;
    int master = open_pseudo_terminal(&terminal_path);
    if (master < 0)
        return ToolRun{-1, "", ""};
    // In a session of its own, the first terminal the child opens becomes its
    // controlling terminal: /dev/tty there is this pseudo-terminal.
    TempDir capture;
    pid_t child =
        spawn_tool(args, terminal_path, O_RDWR, (capture / "out").string(), false, capture);
    if (child == 0) {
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
    read_terminal_until(master, "", terminal, &seen);
    close(master);
    return collect(child, capture);
}

// Runs qd-release with a pseudo-terminal as descriptor terminal_fd (1 or 2),
// nothing typed on it, and collects what the terminal showed until the
// program has closed it; the other output goes to its file.
static ToolRun run_tool_on_terminal_output(const std::vector<std::string>& args, int terminal_fd,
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
    std::string file_path = (capture / (terminal_fd == 1 ? "err" : "out")).string();
    std::vector<std::string> words = {QD_RELEASE_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(&words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, terminal_fd, terminal_path.c_str(),
                                     O_WRONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 3 - terminal_fd, file_path.c_str(),
                                     O_WRONLY | O_CREAT, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child;
    int spawned = posix_spawn(&child, QD_RELEASE_TOOL, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close(master);
        ADD_FAILURE() << "cannot start " << QD_RELEASE_TOOL;
        return ToolRun{-1, "", ""};
    }
    // Read while the program writes, so that a full terminal never holds it up.
    size_t seen = 0;
    read_terminal_until(master, "", terminal, &seen);
    ToolRun run = collect(child, capture);
    close(master);
    return run;
}

ToolRun run_tool_writing_to_terminal(const std::vector<std::string>& args)
{
    std::string shown;
    ToolRun run = run_tool_on_terminal_output(args, 1, &shown);
    run.out.clear();
    return run;
}

ToolRun run_tool_with_terminal_errors(const std::vector<std::string>& args, std::string* terminal)
{
    ToolRun run = run_tool_on_terminal_output(args, 2, terminal);
    run.err.clear();
    return run;
}

void write_release_files(const std::filesystem::path& root, const std::vector<ReleaseFile>& files)
{
    for (const ReleaseFile& file : files)
        write_file(root / file.path, file.contents);
}

void make_key_pair(const std::filesystem::path& name)
{
    ToolRun run = run_tool({"keygen", "--no-passphrase", name.string()});
    ASSERT_EQ(run.status, 0) << run.err;
}

void write_test_key_file(const std::filesystem::path& path)
{
    write_file(path, std::string("QUILLARDEN-RELEASE-SECRET-KEY-1\n") + TEST_RELEASE_KEY_SEED_HEX + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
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
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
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

std::string test_name_of(const char* name)
{
    std::string out;
    for (const char* c = name; *c != 0; c++)
        out.push_back(isalnum((unsigned char)*c) ? *c : '_');
    return out;
}
