// qd-release: the vendor's release tool. Makes a key pair, writes and signs an
// installation's manifest, and checks an installation with the verification
// code of the deliverables.
#include <sodium.h>
#include <stdio.h>
#include <string.h>

#include "tools/qd_release/command_line.h"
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
    if (argc < 2)
        return usage_error("no command given", USAGE);
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help")
        return print_help(USAGE);
    if (command == "--version")
        return print_version();
    if (sodium_init() < 0)
        return refuse("libsodium could not be initialised");

    static const struct {
        const char* name;
        int (*run)(const Arguments& args);
    } COMMANDS[] = {
        {"keygen", keygen_command},         {"manifest", manifest_command},
        {"sign", sign_command},             {"check", check_command},
        {"diff", diff_command},             {"inspect", inspect_command},
        {"passphrase", passphrase_command}, {"sign-message", sign_message_command},
        {"release", release_command},       {"verify-message", verify_message_command},
    };
    for (const auto& known : COMMANDS) {
        if (command == known.name)
            return known.run(Arguments(argv + 2, argv + argc));
    }
    return usage_error("unknown command \"" + command + "\"", USAGE);
}
