// qd-release release DIR KEYFILE: manifest, sign and check in one, for the
// common case; the three commands stay for pipelines that split them.
#include "tools/qd_release/command_line.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/output.h"
#include "tools/qd_release/release_steps.h"
#include "tools/qd_release/text.h"

static const char RELEASE_HELP[] =
    "Usage: qd-release release [--exclude PATTERN]... [PASSPHRASE OPTION] DIR KEYFILE\n"
    "       qd-release release [--exclude PATTERN]... [PASSPHRASE OPTION] DIR -\n"
    "       qd-release release [--exclude PATTERN]... [PASSPHRASE OPTION]\n"
    "                          (--key-env NAME | --key-fd N) DIR\n"
    "Makes the release in DIR in one: 'qd-release manifest DIR', then 'qd-release\n"
    "sign DIR KEYFILE', then 'qd-release check DIR' against the public half of the\n"
    "key it signed with, and stops at the first of them that refuses, with its exit\n"
    "status. The secret key and its passphrase come as 'qd-release sign' takes them\n"
    "(see 'qd-release sign --help'):\n"
    "  KEYFILE, -, --key-env NAME, --key-fd N\n"
    "  --passphrase-env NAME, --passphrase-fd N\n"
    "  --exclude PATTERN  leave the paths it matches out of the manifest, as\n"
    "                   'qd-release manifest' does; may be given again\n"
    "It signs only for deliverables that trust the key (sign's --allow-other-key is\n"
    "not taken: check would refuse such a release).\n";

int release_command(const Arguments& args)
{
    CommandLine line;
    int status;
    if (!read_command_line(args, KEY_SOURCE_OPTIONS | PASSPHRASE_OPTIONS | EXCLUDE_OPTION,
                           RELEASE_HELP, &line, &status))
        return status;
    SecretSource key_source;
    if (!signing_operands(line, "release", RELEASE_HELP, &key_source, &status))
        return status;
    const std::string& directory = line.operands[0];
    Arguments manifest_args;
    for (const std::string& pattern : line.excludes)
        manifest_args.push_back("--exclude=" + pattern);
    // "--" before DIR: a DIR that begins with '-' is an operand all the same.
    manifest_args.push_back("--");
    manifest_args.push_back(directory);
    status = manifest_command(manifest_args);
    if (status != TOOL_OK)
        return status;
    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES];
    status = sign_directory(directory, line.excludes, key_source, line.keys.passphrase, false,
                            RELEASE_HELP, public_key);
    if (status != TOOL_OK)
        return status;
    return check_command({"--", directory, to_hex(public_key, ED25519_PUBLIC_KEY_BYTES)});
}
