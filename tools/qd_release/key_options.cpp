/*
 * Turns the command-line options about secrets into the sources from which the key and the
 * passphrases are to be read. take_key_option handles one option at a time and records it in a
 * KeyOptions; key_options_agree looks for contradictions among those recorded, and sources_apart
 * for two secrets that would share a descriptor. No secret is read here: a source holds a
 * variable's name, a file's name or a descriptor number. Mistakes are reported as TOOL_USAGE
 * through usage_mistake.
 */
#include "tools/qd_release/key_options.h"

#include <limits.h>
#include <string.h>

// take_key_option goes by the name: a source option whose name contains "-env" takes a variable,
// the others a descriptor, so a new row must keep to that.
const KeyOptionName KEY_OPTION_NAMES[] = {
    {"key-env", KEY_SOURCE_OPTIONS, "NAME  the secret key is the text of the environment variable NAME"},
    {"key-fd", KEY_SOURCE_OPTIONS, "N  the secret key is read from descriptor N, to its end"},
    {"passphrase-env", PASSPHRASE_OPTIONS,
     "NAME  the passphrase is the value of the environment variable NAME"},
    {"passphrase-fd", PASSPHRASE_OPTIONS, "N  the passphrase is the first line read from descriptor N"},
    {"new-passphrase-env", NEW_PASSPHRASE_OPTIONS,
     "NAME  the new passphrase is the value of the environment variable NAME"},
    {"new-passphrase-fd", NEW_PASSPHRASE_OPTIONS,
     "N  the new passphrase is the first line read from descriptor N"},
    {"no-passphrase", NO_PASSPHRASE_OPTION,
     "the key is written unsealed, for a key kept in a CI secret store"},
};
const size_t KEY_OPTION_COUNT = sizeof KEY_OPTION_NAMES / sizeof KEY_OPTION_NAMES[0];

static bool usage_mistake(const std::string& message, Failure* failure)
{
    failure->message = message;
    failure->status = TOOL_USAGE;
    return false;
}

// A descriptor number: decimal, and not standard output or standard error.
static bool parse_descriptor(const std::string& option, const std::string& value, int* fd,
                             Failure* failure)
{
    long long number = 0;
    // Ten characters are as many as INT_MAX has: 2147483647 passes, while 2147483648 has the same
    // length and is refused by the comparison below.
    bool ok = !value.empty() && value.size() <= 10;
    for (char c : value) {
        ok = ok && c >= '0' && c <= '9';
        number = number * 10 + (c - '0');
    }
    if (!ok || number > INT_MAX)
        return usage_mistake(option + " takes a descriptor number, not \"" + value + "\"", failure);
    if (number == 1 || number == 2)
        return usage_mistake(option + " " + value + " names " +
                                 (number == 1 ? "standard output" : "standard error") +
                                 ", which cannot hold a secret to read",
                             failure);
    *fd = (int)number;
    return true;
}

bool take_key_option(const KeyOptionName& option, const std::string& value, KeyOptions* options,
                     Failure* failure)
{
    const std::string name = std::string("--") + option.name;
    if (option.set == NO_PASSPHRASE_OPTION) {
        options->no_passphrase = true;
        return true;
    }
    bool* given = option.set == KEY_SOURCE_OPTIONS   ? &options->key_given
                  : option.set == PASSPHRASE_OPTIONS ? &options->passphrase_given
                                                     : &options->new_passphrase_given;
    SecretSource* source = option.set == KEY_SOURCE_OPTIONS   ? &options->key
                           : option.set == PASSPHRASE_OPTIONS ? &options->passphrase
                                                              : &options->new_passphrase;
    // The -env and -fd forms for a secret share one flag, so giving both is refused, and so is
    // giving one of them twice.
    if (*given)
        return usage_mistake("two sources given for the same secret (" + name + " and another)",
                             failure);
    *given = true;
    if (strstr(option.name, "-env") != NULL) {
        // An environment entry has the form NAME=value, so a name cannot contain '='.
        if (value.empty() || value.find('=') != std::string::npos)
            return usage_mistake(name + " takes the name of an environment variable, not \"" +
                                     value + "\"",
                                 failure);
        source->origin = SecretOrigin::environment;
        source->name = value;
        return true;
    }
    if (!parse_descriptor(name, value, &source->fd, failure))
        return false;
    source->origin = SecretOrigin::descriptor;
    return true;
}

// Where the command accepts the new-passphrase options, --no-passphrase may stand beside a
// passphrase source and excludes just a new one; elsewhere it excludes both. accepted is a set of
// option bits.
bool key_options_agree(unsigned accepted, const KeyOptions& options, Failure* failure)
{
    if (options.no_passphrase && (options.passphrase_given || options.new_passphrase_given) &&
        (accepted & NEW_PASSPHRASE_OPTIONS) == 0)
        return usage_mistake("--no-passphrase and a passphrase source contradict each other",
                             failure);
    if (options.no_passphrase && options.new_passphrase_given)
        return usage_mistake("--no-passphrase and a new passphrase source contradict each other",
                             failure);
    return true;
}

// Standard input becomes descriptor 0, so that sources_apart notices "-" used together with
// --passphrase-fd 0.
SecretSource key_operand_source(const std::string& operand)
{
    SecretSource source;
    if (operand == "-") {
        source.origin = SecretOrigin::descriptor;
        source.fd = 0;
    } else {
        source.origin = SecretOrigin::file;
        source.name = operand;
    }
    return source;
}

// Compares each pair once, and descriptors alone: a stream such as a pipe is used up by its first
// reader, while a variable or a file can be read again.
bool sources_apart(const std::vector<const SecretSource*>& sources, Failure* failure)
{
    for (size_t i = 0; i < sources.size(); i++) {
        for (size_t k = i + 1; k < sources.size(); k++) {
            if (sources[i]->origin == SecretOrigin::descriptor &&
                sources[k]->origin == SecretOrigin::descriptor && sources[i]->fd == sources[k]->fd)
                return usage_mistake("two secrets cannot both be read from " +
                                         describe_source(*sources[i]),
                                     failure);
        }
    }
    return true;
}
