// The options that say where a secret key and its passphrases come from,
// shared by keygen, sign, sign-message and passphrase. Each option names a
// variable or a descriptor, never the secret itself, which would show in a
// process listing. Without a passphrase option the passphrase is asked on
// the terminal. The command line parser (command_line.h) reads them with
// every other option.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "tools/qd_release/secret_input.h"

enum KeyOptionSet : unsigned {
    KEY_SOURCE_OPTIONS = 1,
    PASSPHRASE_OPTIONS = 2,
    NEW_PASSPHRASE_OPTIONS = 4,
    NO_PASSPHRASE_OPTION = 8,
};

// The key options by name (without the leading "--").
struct KeyOptionName {
    const char* name;
    KeyOptionSet set;
    const char* help; // as TOOL_OPTIONS' (command_line.cpp)
};
extern const KeyOptionName KEY_OPTION_NAMES[];
extern const size_t KEY_OPTION_COUNT;

struct KeyOptions {
    bool key_given = false; // --key-env or --key-fd
    SecretSource key;
    bool passphrase_given = false;
    SecretSource passphrase; // the terminal unless given
    bool new_passphrase_given = false;
    SecretSource new_passphrase; // the terminal unless given
    bool no_passphrase = false;
};

// Each of these fails as a mistake of the command line (TOOL_USAGE).

// One key option as met on the command line, with its value (none for
// --no-passphrase). false for a malformed value or a second source for the
// same secret.
bool take_key_option(const KeyOptionName& option, const std::string& value, KeyOptions* options,
                     Failure* failure);
// Once every option is read: false for --no-passphrase beside a passphrase
// source (passphrase: beside a new passphrase source).
bool key_options_agree(unsigned accepted, const KeyOptions& options, Failure* failure);

// A key file operand: "-" is standard input.
SecretSource key_operand_source(const std::string& operand);

// false when two of the sources read the same descriptor: each would take
// the other's bytes.
bool sources_apart(const std::vector<const SecretSource*>& sources, Failure* failure);
