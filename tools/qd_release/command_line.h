// The commands of qd-release and their one command-line parser (getopt_long), used by every
// command: the options each command accepts (TOOL_OPTIONS in command_line.cpp and the key
// options of key_options.h; each command's help lists its own), then its operands in order.
//
// A value follows its option as the next argument or after '='. Long
// options are written out in full: an abbreviation that getopt_long would
// take is refused, so that a script keeps its meaning when options are
// added. Options and operands may come in any order; "--" ends the options,
// and "-" is an operand (standard input). A mistake in the command line is
// exit status 2 (output.h).
#pragma once

#include <string>
#include <vector>

#include "tools/qd_release/key_options.h"

typedef std::vector<std::string> Arguments;

// The options beyond the key options, as bits beside KeyOptionSet's.
enum ToolOptionSet : unsigned {
    JSON_OPTION = 16,
    FIRST_OPTION = 32,
    OUTPUT_LEVEL_OPTIONS = 64, // --quiet and --verbose
    PUBKEY_OPTION = 128,
    REFERENCE_OPTION = 256,
    REQUIRE_RELEASE_KEY_OPTION = 512, // --require-release-key and --expect-key, inspect's gates
    EXIT_CODE_OPTION = 1024,
    DRY_RUN_OPTION = 2048,
    ALLOW_OTHER_KEY_OPTION = 4096,
    DELIVERABLE_OPTION = 8192,
    EXCLUDE_OPTION = 16384,
};

enum class OutputLevel { normal, quiet, verbose };

struct CommandLine {
    bool help = false;
    bool version = false;
    bool json = false;
    bool first = false;
    OutputLevel level = OutputLevel::normal;
    bool require_release_key = false;
    bool expect_key_given = false;
    std::string expect_key;
    bool exit_code = false;
    bool dry_run = false;
    std::vector<std::string> excludes; // the patterns, in order
    bool pubkey_given = false;
    std::string pubkey;
    bool reference_given = false;
    std::string reference;
    bool allow_other_key = false;
    bool deliverable_given = false;
    std::string deliverable;
    KeyOptions keys;
    std::vector<std::string> operands;
};

// The start of every command (main): parses args (the words after the command's
// name) into line, accepting --help, --version and the options of the sets
// accepted, and returns true when the command is to go on; else *status is
// its exit status, with the help, the version or the mistake (an unknown,
// abbreviated or repeated option, a missing or unwanted value, a malformed
// key option or options that contradict each other) already printed.
bool read_command_line(const Arguments& args, unsigned accepted, const std::string& help,
                       CommandLine* line, int* status);

// The commands of qd-release, which main runs on the command line read with
// the options each accepts, and their helps. Each returns the tool's exit
// status (output.h).
int keygen_command(const CommandLine& line);
int manifest_command(const CommandLine& line);
int sign_command(const CommandLine& line);
int check_command(const CommandLine& line);
int sign_message_command(const CommandLine& line);
int inspect_command(const CommandLine& line);
int passphrase_command(const CommandLine& line);
int diff_command(const CommandLine& line);
int verify_message_command(const CommandLine& line);
int release_command(const CommandLine& line);
extern const char KEYGEN_HELP[], SIGN_HELP[], CHECK_HELP[], INSPECT_HELP[], PASSPHRASE_HELP[],
    DIFF_HELP[], RELEASE_HELP[];
extern const std::string SIGN_MESSAGE_HELP, VERIFY_MESSAGE_HELP;
std::string manifest_help(); // it names the verification's limits
