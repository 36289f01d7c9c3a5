// The options that say where a secret key and its passphrases come from,
// shared by keygen, sign and passphrase. Each option names a variable or a
// descriptor, never the secret itself, which would show in a process listing.
//
//   --key-env NAME             the secret key's text is in the variable NAME
//   --key-fd N                 ... is read from descriptor N (0: standard input)
//   --passphrase-env NAME      the passphrase is the variable NAME's value
//   --passphrase-fd N          ... the first line read from descriptor N
//   --new-passphrase-env NAME  the same for the new passphrase (passphrase)
//   --new-passphrase-fd N
//   --no-passphrase            write the key unsealed (for a CI secret store)
//
// Without a passphrase option the passphrase is asked on the terminal. An
// option's value follows it as the next argument or after '='; "--" ends the
// options, and "-" is an operand (standard input).
#pragma once

#include <string>
#include <vector>

#include "tools/qd_release/commands.h"
#include "tools/qd_release/secret_input.h"

enum KeyOptionSet : unsigned {
    KEY_SOURCE_OPTIONS = 1,
    PASSPHRASE_OPTIONS = 2,
    NEW_PASSPHRASE_OPTIONS = 4,
    NO_PASSPHRASE_OPTION = 8,
};

struct KeyOptions {
    bool key_given = false; // --key-env or --key-fd
    SecretSource key;
    SecretSource passphrase;     // the terminal unless given
    SecretSource new_passphrase; // the terminal unless given
    bool no_passphrase = false;
    std::vector<std::string> operands;
};

// Parses args, accepting the options of the set accepted. false, with why,
// for an unknown, repeated or malformed option, two passphrase sources for one
// passphrase, or --no-passphrase beside a passphrase source.
bool parse_key_options(const Arguments& args, unsigned accepted, KeyOptions* options,
                       std::string* why);

// A key file operand: "-" is standard input.
SecretSource key_operand_source(const std::string& operand);

// false, with why, when two of the sources read the same descriptor: each
// would take the other's bytes.
bool sources_apart(const std::vector<const SecretSource*>& sources, std::string* why);
