// qd-release: the vendor's release tool. Makes a key pair, writes and signs an
// installation's manifest, and checks an installation with the verification
// code of the deliverables.
#include <sodium.h>
#include <stdio.h>
#include <string.h>

#include "tools/qd_release/command_line.h"
#include "tools/qd_release/host.h"
#include "tools/qd_release/output.h"

static const char USAGE[] =
    "Usage: qd-release COMMAND ARGUMENTS\n"
    "       qd-release --version\n"
    "  keygen NAME          make a key pair: NAME.key (secret) and NAME.pub\n"
    "  passphrase KEYFILE   seal a secret key with a new passphrase\n"
    "  manifest DIR         write DIR/native-integrity.txt for the release in DIR\n"
    "  sign DIR KEYFILE     write DIR/native-integrity.sig with the secret key\n"
    "  check DIR PUBKEY     verify DIR as the launcher would, against PUBKEY\n"
    "  release DIR KEYFILE  manifest, sign and check in one\n"
    "  diff OLD NEW         what changed between two signed releases\n"
    "  inspect FILE...      show the key compiled into deliverables, and their version\n"
    "  sign-message KEYFILE [FILE|-]\n"
    "                       the signature of a message (test permits and tickets)\n"
    "  verify-message (--pubkey PUBKEY | --deliverable FILE) MESSAGE SIGNATURE\n"
    "                       whether a signature holds, as the library checks it\n"
    "'qd-release COMMAND --help' tells more about each command.\n";

int main(int argc, char** argv)
{
    const std::vector<std::string> args = host_start(argc, argv);
    // Standard output goes out as it is written, as standard error does, so
    // that a log taking both (> log 2>&1) holds the lines in the order they
    // happened. Line buffering would do on POSIX, but the Microsoft C runtime
    // buffers a stream set to _IOLBF fully.
    setvbuf(stdout, NULL, _IONBF, 0);
    if (args.empty())
        return usage_error("no command given", USAGE);
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help")
        return print_help(USAGE);
    if (command == "--version")
        return print_version();
    if (sodium_init() < 0)
        return refuse("libsodium could not be initialised");

    // Each command with the option sets it accepts and its help.
    const struct {
        const char* name;
        unsigned accepted;
        std::string help;
        int (*run)(const CommandLine& line);
    } COMMANDS[] = {
        {"keygen", PASSPHRASE_OPTIONS | NO_PASSPHRASE_OPTION, KEYGEN_HELP, keygen_command},
        {"manifest", JSON_OPTION | OUTPUT_LEVEL_OPTIONS | DRY_RUN_OPTION | EXCLUDE_OPTION,
         manifest_help(), manifest_command},
        {"sign", KEY_SOURCE_OPTIONS | PASSPHRASE_OPTIONS | ALLOW_OTHER_KEY_OPTION | EXCLUDE_OPTION,
         SIGN_HELP, sign_command},
        {"check", JSON_OPTION | FIRST_OPTION | OUTPUT_LEVEL_OPTIONS | REFERENCE_OPTION, CHECK_HELP,
         check_command},
        {"diff", JSON_OPTION | PUBKEY_OPTION | EXIT_CODE_OPTION, DIFF_HELP, diff_command},
        {"inspect", JSON_OPTION | REQUIRE_RELEASE_KEY_OPTION, INSPECT_HELP, inspect_command},
        {"passphrase", PASSPHRASE_OPTIONS | NEW_PASSPHRASE_OPTIONS | NO_PASSPHRASE_OPTION,
         PASSPHRASE_HELP, passphrase_command},
        {"sign-message", KEY_SOURCE_OPTIONS | PASSPHRASE_OPTIONS, SIGN_MESSAGE_HELP,
         sign_message_command},
        {"release", KEY_SOURCE_OPTIONS | PASSPHRASE_OPTIONS | EXCLUDE_OPTION, RELEASE_HELP,
         release_command},
        {"verify-message", PUBKEY_OPTION | DELIVERABLE_OPTION, VERIFY_MESSAGE_HELP,
         verify_message_command},
    };
    for (const auto& known : COMMANDS) {
        if (command != known.name)
            continue;
        CommandLine line;
        int status;
        if (!read_command_line(Arguments(args.begin() + 1, args.end()), known.accepted, known.help, &line,
                               &status))
            return status;
        return known.run(line);
    }
    return usage_error("unknown command \"" + command + "\"", USAGE);
}
