#include "tests/tools/release_tool_runner.h"

#include <ctype.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"

extern char** environ;

ToolRun run_tool(const std::vector<std::string>& args)
{
    return run_program(QD_RELEASE_TOOL, args);
}

ToolRun run_program(const std::string& program, const std::vector<std::string>& args)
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
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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
    run.out = read_file(capture / "out");
    run.err = read_file(capture / "err");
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
