#include "tools/qd_release/command_line.h"

#include <getopt.h>
#include <string.h>

#include "tools/qd_release/manifest_selection.h"
#include "tools/qd_release/output.h"

// Every option but the key options, which key_options.cpp names.
enum OptionCode {
    CODE_HELP = 'h',
    CODE_QUIET = 'q',
    CODE_VERBOSE = 'v',
    CODE_VERSION = 256,
    CODE_JSON,
    CODE_FIRST,
    CODE_PUBKEY,
    CODE_REFERENCE,
    CODE_REQUIRE_RELEASE_KEY,
    CODE_EXIT_CODE,
    CODE_DRY_RUN,
    CODE_EXCLUDE,
    CODE_ALLOW_OTHER_KEY,
    CODE_DELIVERABLE,
    CODE_KEY_OPTION = 512, // + the index into KEY_OPTION_NAMES
};

// Accepted by every command.
static constexpr unsigned ALWAYS = 0;

struct ToolOption {
    const char* name;
    unsigned set;
    int has_arg;
    int code;
};

static const ToolOption TOOL_OPTIONS[] = {
    {"help", ALWAYS, no_argument, CODE_HELP},
    {"version", ALWAYS, no_argument, CODE_VERSION},
    {"json", JSON_OPTION, no_argument, CODE_JSON},
    {"first", FIRST_OPTION, no_argument, CODE_FIRST},
    {"quiet", OUTPUT_LEVEL_OPTIONS, no_argument, CODE_QUIET},
    {"verbose", OUTPUT_LEVEL_OPTIONS, no_argument, CODE_VERBOSE},
    {"pubkey", PUBKEY_OPTION, required_argument, CODE_PUBKEY},
    {"reference", REFERENCE_OPTION, required_argument, CODE_REFERENCE},
    {"require-release-key", REQUIRE_RELEASE_KEY_OPTION, no_argument, CODE_REQUIRE_RELEASE_KEY},
    {"exit-code", EXIT_CODE_OPTION, no_argument, CODE_EXIT_CODE},
    {"dry-run", DRY_RUN_OPTION, no_argument, CODE_DRY_RUN},
    {"exclude", EXCLUDE_OPTION, required_argument, CODE_EXCLUDE},
    {"allow-other-key", ALLOW_OTHER_KEY_OPTION, no_argument, CODE_ALLOW_OTHER_KEY},
    {"deliverable", DELIVERABLE_OPTION, required_argument, CODE_DELIVERABLE},
};

// The long options of the sets accepted, ending in a zero entry, as
// getopt_long takes them.
static std::vector<option> long_options(unsigned accepted)
{
    std::vector<option> options;
    for (const ToolOption& known : TOOL_OPTIONS) {
        if (known.set == ALWAYS || (accepted & known.set) != 0)
            options.push_back(option{known.name, known.has_arg, NULL, known.code});
    }
    for (size_t i = 0; i < KEY_OPTION_COUNT; i++) {
        const KeyOptionName& known = KEY_OPTION_NAMES[i];
        if ((accepted & known.set) != 0)
            options.push_back(option{known.name,
                                     known.set == NO_PASSPHRASE_OPTION ? no_argument
                                                                       : required_argument,
                                     NULL, CODE_KEY_OPTION + (int)i});
    }
    options.push_back(option{NULL, 0, NULL, 0});
    return options;
}

// "-" first: operands are handed over in their place (code 1), so each call
// reads the argument at optind. ':' next: a missing value is told apart.
static std::string short_options(unsigned accepted)
{
    std::string shorts = "-:h";
    if ((accepted & OUTPUT_LEVEL_OPTIONS) != 0)
        shorts += "qv";
    return shorts;
}

static const option* option_of_code(const std::vector<option>& options, int code)
{
    for (const option& known : options) {
        if (known.name != NULL && known.val == code)
            return &known;
    }
    return NULL;
}

// The option as written: "--name" of "--name=value", or "-x".
static std::string written_name(const char* argument)
{
    std::string written = argument;
    return written.substr(0, written.find('='));
}

// Every option but --exclude (a list) counts once: a second one is refused
// rather than taken as the last word or as a count, so that a script never
// means two things.
static bool first_time_given(int code, const std::vector<option>& options,
                             std::vector<int>* given, std::string* why)
{
    for (int earlier : *given) {
        if (earlier == code && code != CODE_EXCLUDE) {
            const option* known = option_of_code(options, code);
            *why = std::string("--") + (known != NULL ? known->name : "?") + " is given twice";
            return false;
        }
    }
    given->push_back(code);
    return true;
}

// Applies one option that getopt_long took. false, with why, when it is
// refused.
// An option with a value, which may be given once.
static bool take_value(const char* name, const char* value, bool* given, std::string* taken,
                       std::string* why)
{
    if (*given) {
        *why = std::string(name) + " is given twice";
        return false;
    }
    *given = true;
    *taken = value;
    return true;
}

static bool take_option(int code, const char* value, unsigned accepted, CommandLine* line,
                        std::string* why)
{
    switch (code) {
    case CODE_HELP:
        line->help = true;
        return true;
    case CODE_VERSION:
        line->version = true;
        return true;
    case CODE_JSON:
        line->json = true;
        return true;
    case CODE_FIRST:
        line->first = true;
        return true;
    case CODE_QUIET:
    case CODE_VERBOSE: {
        OutputLevel level = code == CODE_QUIET ? OutputLevel::quiet : OutputLevel::verbose;
        if (line->level != OutputLevel::normal && line->level != level) {
            *why = "--quiet and --verbose contradict each other";
            return false;
        }
        line->level = level;
        return true;
    }
    case CODE_REQUIRE_RELEASE_KEY:
        line->require_release_key = true;
        return true;
    case CODE_EXIT_CODE:
        line->exit_code = true;
        return true;
    case CODE_DRY_RUN:
        line->dry_run = true;
        return true;
    case CODE_EXCLUDE:
        return take_exclude_pattern(value, &line->excludes, why);
    case CODE_PUBKEY:
        return take_value("--pubkey", value, &line->pubkey_given, &line->pubkey, why);
    case CODE_REFERENCE:
        return take_value("--reference", value, &line->reference_given, &line->reference, why);
    case CODE_ALLOW_OTHER_KEY:
        line->allow_other_key = true;
        return true;
    case CODE_DELIVERABLE:
        return take_value("--deliverable", value, &line->deliverable_given, &line->deliverable, why);
    default:
        break;
    }
    size_t index = (size_t)(code - CODE_KEY_OPTION);
    if (code < CODE_KEY_OPTION || index >= KEY_OPTION_COUNT ||
        (accepted & KEY_OPTION_NAMES[index].set) == 0) {
        *why = "an option that this command does not know";
        return false;
    }
    return take_key_option(KEY_OPTION_NAMES[index], value == NULL ? "" : value, &line->keys, why);
}

bool parse_command_line(const Arguments& args, unsigned accepted, CommandLine* line,
                        std::string* why)
{
    std::vector<option> options = long_options(accepted);
    std::string shorts = short_options(accepted);
    // getopt_long takes a mutable argv; argv[0] stands for the program.
    std::vector<std::string> words = {"qd-release"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(NULL);
    const int argc = (int)words.size();

    std::vector<int> given;
    opterr = 0;
    optind = 0; // glibc: start over, as for a new argument vector
    for (;;) {
        const int at = optind == 0 ? 1 : optind;
        const bool long_option = at < argc && strncmp(argv[at], "--", 2) == 0;
        int code = getopt_long(argc, argv.data(), shorts.c_str(), options.data(), NULL);
        if (code == -1)
            break;
        if (code == 1) {
            line->operands.push_back(optarg);
            continue;
        }
        const std::string written = at < argc ? written_name(argv[at]) : "";
        if (code == '?' || code == ':') {
            const option* known = option_of_code(options, optopt);
            if (code == ':' && known != NULL)
                *why = std::string("--") + known->name + " needs a value";
            else if (code == ':')
                *why = std::string("-") + (char)optopt + " needs a value";
            else if (known != NULL && long_option)
                *why = std::string("--") + known->name + " takes no value";
            else if (long_option)
                *why = "unknown option " + written;
            else
                *why = std::string("unknown option -") + (char)optopt;
            return false;
        }
        if (long_option) {
            const option* known = option_of_code(options, code);
            if (known == NULL || written != std::string("--") + known->name) {
                *why = "unknown option " + written +
                       (known == NULL ? "" : std::string(" (write --") + known->name + " in full)");
                return false;
            }
        }
        if (!first_time_given(code, options, &given, why))
            return false;
        if (!take_option(code, optarg, accepted, line, why))
            return false;
    }
    // After "--": every word left is an operand.
    for (int i = optind; i < argc; i++)
        line->operands.push_back(argv[i]);
    return key_options_agree(accepted, line->keys, why);
}

bool read_command_line(const Arguments& args, unsigned accepted, const std::string& help,
                       CommandLine* line, int* status)
{
    std::string why;
    if (!parse_command_line(args, accepted, line, &why)) {
        *status = usage_error(why, help.c_str());
        return false;
    }
    if (line->help) {
        *status = print_help(help.c_str());
        return false;
    }
    if (line->version) {
        *status = print_version();
        return false;
    }
    return true;
}
