// Running the built qd-release in tests, and laying out releases for it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/installation_builder.h"

struct ToolRun {
    int status; // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// What a run reads besides its arguments.
struct ToolInput {
    std::string standard_input; // the bytes on descriptor 0 (nothing: /dev/null)
    std::vector<std::pair<std::string, std::string>> environment; // variables added
    std::vector<std::pair<int, std::string>> descriptors; // descriptor N reads these bytes
};

// A case that needs what Windows does not have (a POSIX terminal, file mode
// or file type, a descriptor beyond the standard three) skips there, saying
// which.
#ifdef _WIN32
#define QD_POSIX_ONLY(what) GTEST_SKIP() << "POSIX only: " << what
#else
#define QD_POSIX_ONLY(what) static_cast<void>(0)
#endif

// Runs qd-release with args and collects its exit status and output. Every
// run starts a session of its own without a controlling terminal, so nothing
// ever asks the terminal of whoever runs the tests.
ToolRun run_tool(const std::vector<std::string>& args, const ToolInput& input = ToolInput());

// One exchange on a terminal: once the terminal shows prompt, reply is typed
// (with its line feed).
struct TerminalExchange {
    std::string prompt;
    std::string reply;
};

// Runs qd-release with a pseudo-terminal as its standard output (nothing
// typed on it); out stays empty.
ToolRun run_tool_writing_to_terminal(const std::vector<std::string>& args);
// Runs qd-release with a pseudo-terminal as its standard error; err stays
// empty and terminal receives everything the terminal showed.
ToolRun run_tool_with_terminal_errors(const std::vector<std::string>& args, std::string* terminal);

// Runs qd-release with a pseudo-terminal as its controlling terminal and
// standard input, answering each prompt in turn. terminal is everything the
// terminal showed: the prompts, and any echo of what was typed.
ToolRun run_tool_on_terminal(const std::vector<std::string>& args,
                             const std::vector<TerminalExchange>& exchanges,
                             std::string* terminal);

// The files of a standard release written below root, without manifest or
// signature, each as write_release_path writes it.
void write_release_files(const std::filesystem::path& root, const std::vector<ReleaseFile>& files);

// Writes bytes to root/relative ('/' between segments), making its
// directories. A POSIX tree may hold names that the Windows file system
// cannot: a device name, a trailing full stop or blank, a backslash, a colon
// or another character Windows refuses in a name, bytes that are not UTF-8,
// a name that differs from a neighbour's in letter case only. On Windows the
// case then skips, saying so, and nothing is written: a caller returns once
// ::testing::Test::IsSkipped().
void write_release_path(const std::filesystem::path& root, const std::string& relative,
                        const std::string& bytes);

// Makes link a symbolic link to target (a directory's when directory) with
// the project's helper; where this build or its emulation cannot make one
// the case skips with the helper's reason: a caller returns once
// ::testing::Test::IsSkipped().
void make_link_or_skip(const std::filesystem::path& target, const std::filesystem::path& link,
                       bool directory = false);

// Makes a key pair NAME.key / NAME.pub with qd-release keygen, the secret
// without a passphrase; aborts the test on failure.
void make_key_pair(const std::filesystem::path& name);
// Makes the file at path readable by its owner alone, as the tool asks of a
// secret key file: mode 0600 on POSIX; on Windows its bytes written again as
// the tool writes a private file (an access list of the user, SYSTEM and
// Administrators, inheriting nothing).
void make_owner_only(const std::filesystem::path& path);
// Whether the tool reads the file at path as private (host_file_is_private);
// *shared says with whom it is shared when not.
bool reads_as_private(const std::filesystem::path& path, std::string* shared);

// Writes the repository's test key, which the test build trusts, as a
// qd-release secret key file without a passphrase (owner-only).
void write_test_key_file(const std::filesystem::path& path);
// The same, the secret sealed with passphrase.
void make_sealed_key_pair(const std::filesystem::path& name, const std::string& passphrase);

// Signs root's manifest as it stands with the plain secret key file
// key_file, through libsodium and not the tool, and writes the signature: for
// manifests written by hand, which sign refuses since the tree does not
// match them.
void sign_as_it_stands(const std::filesystem::path& root, const std::filesystem::path& key_file);

// The key id of a public key given as 64 hexadecimal digits (a .pub file's
// text will do): the first 8 bytes of its BLAKE2b-256, in hexadecimal.
std::string key_id_of(const std::string& public_key_hex);

// Whether anything is at path (lstat: a dangling link counts too).
bool exists_entry(const std::filesystem::path& path);
// Whether any ".*.tmp" file of an interrupted write is left in directory.
bool has_temporary_file(const std::filesystem::path& directory);

// Fails the test unless each of words appears in text, each after the one
// before it.
void expect_in_order(const std::string& text, const std::vector<std::string>& words);
