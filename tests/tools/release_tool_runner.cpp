#include "tests/tools/release_tool_runner.h"

#include <ctype.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/support/test_release_key.h"

extern char** environ;

namespace {

// Runs program with args: standard input from input_path, standard output
// into the capture unless terminal is a descriptor to put there instead.
ToolRun spawn(const std::string& program, const std::vector<std::string>& args,
              const std::string& input_path, int terminal)
{
    TempDir capture;
    std::string out_path = (capture / "out").string();
    std::string err_path = (capture / "err").string();

    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(NULL);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
    if (terminal >= 0)
        posix_spawn_file_actions_adddup2(&actions, terminal, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t child;
    int spawned = posix_spawn(&child, program.c_str(), &actions, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return ToolRun{-1, "", ""};
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    ToolRun run;
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.out = terminal >= 0 ? "" : read_file(capture / "out");
    run.err = read_file(capture / "err");
    return run;
}

} // namespace

ToolRun run_tool(const std::vector<std::string>& args)
{
    return run_program(QD_RELEASE_TOOL, args);
}

ToolRun run_program(const std::string& program, const std::vector<std::string>& args)
{
    return spawn(program, args, "/dev/null", -1);
}

ToolRun run_tool_with_input(const std::vector<std::string>& args, const std::string& input)
{
    TempDir dir;
    write_file(dir / "input", input);
    return spawn(QD_RELEASE_TOOL, args, (dir / "input").string(), -1);
}

ToolRun run_tool_on_terminal(const std::vector<std::string>& args)
{
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        if (terminal >= 0)
            close(terminal);
        return ToolRun{-1, "", ""};
    }
    int side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ToolRun run = side < 0 ? ToolRun{-1, "", ""} : spawn(QD_RELEASE_TOOL, args, "/dev/null", side);
    if (side < 0)
        ADD_FAILURE() << "cannot open the pseudo-terminal's other side";
    else
        close(side);
    close(terminal);
    return run;
}

void write_release_files(const std::filesystem::path& root, const std::vector<ReleaseFile>& files)
{
    for (const ReleaseFile& file : files)
        write_file(root / file.path, file.contents);
}

void make_key_pair(const std::filesystem::path& name)
{
    ToolRun run = run_tool({"keygen", name.string()});
    ASSERT_EQ(run.status, 0) << run.err;
}

void write_test_key_file(const std::filesystem::path& path)
{
    write_file(path, std::string("QUILLARDEN-RELEASE-SECRET-KEY-1\n") + TEST_RELEASE_KEY_SEED_HEX + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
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

std::string test_name_of(const char* name)
{
    std::string out;
    for (const char* c = name; *c != 0; c++)
        out.push_back(isalnum((unsigned char)*c) ? *c : '_');
    return out;
}
