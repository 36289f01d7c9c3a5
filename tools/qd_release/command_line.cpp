#include "tools/qd_release/command_line.h"

#include <getopt.h>
#include <string.h>

#include <algorithm>

#include "tools/qd_release/manifest_selection.h"
#include "tools/qd_release/output.h"

// Every option but the key options, which key_options.cpp names: the flag
// it sets and, for one with a value, where the value goes. --quiet and
// --verbose set the level, and --exclude (flag NULL) adds to its list.
struct ToolOption {
    const char* name;
    unsigned set; // 0: accepted by every command
    int has_arg;
    char short_name;
    bool CommandLine::*flag;
    std::string CommandLine::*value;
    const char* help; // "VALUE  words", or "words" for an option without a value
};

static const ToolOption TOOL_OPTIONS[] = {
    {"help", 0, no_argument, 'h', &CommandLine::help, NULL, NULL},
    {"version", 0, no_argument, 0, &CommandLine::version, NULL, NULL},
    {"json", JSON_OPTION, no_argument, 0, &CommandLine::json, NULL,
     "one JSON object on standard output instead of its text"},
    {"first", FIRST_OPTION, no_argument, 0, &CommandLine::first, NULL,
     "only the first failure, where the launcher stops"},
    {"quiet", OUTPUT_LEVEL_OPTIONS, no_argument, 'q', NULL, NULL,
     "nothing but the failures, problems, warnings and the result; no progress"},
    {"verbose", OUTPUT_LEVEL_OPTIONS, no_argument, 'v', NULL, NULL,
     "progress on standard error, whatever it is"},
    {"pubkey", PUBKEY_OPTION, required_argument, 0, &CommandLine::pubkey_given,
     &CommandLine::pubkey, "PUBKEY  the key checked against: a .pub file or its 64 hexadecimal digits"},
    {"reference", REFERENCE_OPTION, required_argument, 0, &CommandLine::reference_given,
     &CommandLine::reference,
     "REF  also compares DIR's Quillarden.exe and qd_verify.dll byte for byte with\n"
     "those of REF, a build of the same sources (its build directory, install prefix\n"
     "or bin/), an Authenticode signature left out: the only check that catches code\n"
     "patched to trust another key"},
    {"require-release-key", REQUIRE_RELEASE_KEY_OPTION, no_argument, 0,
     &CommandLine::require_release_key, NULL,
     "exit status 1 when any FILE is a test-key build; a weak gate, which any other\n"
     "key passes: --expect-key is the CI step before signing"},
    {"expect-key", REQUIRE_RELEASE_KEY_OPTION, required_argument, 0,
     &CommandLine::expect_key_given, &CommandLine::expect_key,
     "PUBKEY  exit status 1 when any FILE trusts another key than PUBKEY (a .pub file\n"
     "or its 64 hexadecimal digits), naming both key ids: the CI step before signing"},
    {"exit-code", EXIT_CODE_OPTION, no_argument, 0, &CommandLine::exit_code, NULL,
     "exit status 1 when the releases differ, 0 when they do not, 2 when either is\n"
     "refused or the command line is wrong"},
    {"dry-run", DRY_RUN_OPTION, no_argument, 0, &CommandLine::dry_run, NULL,
     "everything but the writing: the manifest it would write on standard output"},
    {"exclude", EXCLUDE_OPTION, required_argument, 0, NULL, NULL,
     "PATTERN  leave out the paths below DIR that the shell pattern matches ('*'\n"
     "matches '/' too: \"*.pdb\" at any depth), and all below a directory it matches;\n"
     "may be given again; sign takes those manifest was given. A file left out of\n"
     "_brannock or ravelwood is refused: the launcher refuses unlisted files there"},
    {"allow-other-key", ALLOW_OTHER_KEY_OPTION, no_argument, 0, &CommandLine::allow_other_key,
     NULL, "signs although the deliverables trust another key (for deliverables replaced\n"
           "later), and says so"},
    {"deliverable", DELIVERABLE_OPTION, required_argument, 0, &CommandLine::deliverable_given,
     &CommandLine::deliverable,
     "FILE  the key compiled into FILE, a qd_verify.dll or Quillarden.exe, read as\n"
     "'qd-release inspect' reads it"},
};

// One option's lines of a help: its name (and value), then its words, each
// further line of them indented below the first.
static std::string option_help(const std::string& head_name, const char* help)
{
    std::string words = help;
    size_t value_end = words.find("  ");
    std::string head = "  " + head_name;
    if (value_end != std::string::npos && value_end < words.find(' ') + 1) {
        head += " " + words.substr(0, value_end);
        words = words.substr(value_end + 2);
    }
    std::string lines = head + "\n";
    for (size_t at = 0, end; at < words.size(); at = end + 1) {
        end = std::min(words.find('\n', at), words.size());
        lines += "      " + words.substr(at, end - at) + "\n";
    }
    return lines;
}

// The help of the options of the sets accepted, each written once here:
// every command's --help ends with those it accepts.
static std::string options_help(unsigned accepted)
{
    std::string help;
    for (const ToolOption& known : TOOL_OPTIONS) {
        const std::string short_name =
            known.short_name != 0 ? std::string("-") + known.short_name + ", " : "";
        if (known.help != NULL && (accepted & known.set) != 0)
            help += option_help(short_name + "--" + known.name, known.help);
    }
    for (size_t i = 0; i < KEY_OPTION_COUNT; i++) {
        if ((accepted & KEY_OPTION_NAMES[i].set) != 0)
            help += option_help(std::string("--") + KEY_OPTION_NAMES[i].name,
                                KEY_OPTION_NAMES[i].help);
    }
    return help.empty() ? help : "Options:\n" + help;
}

// getopt_long's code of an option: its short name, else 256 + its index in
// TOOL_OPTIONS; a key option's is CODE_KEY_OPTION + its index in
// KEY_OPTION_NAMES.
static constexpr int CODE_LONG_ONLY = 256;
static constexpr int CODE_KEY_OPTION = 512;

static int code_of(size_t index)
{
    const char short_name = TOOL_OPTIONS[index].short_name;
    return short_name != 0 ? short_name : CODE_LONG_ONLY + (int)index;
}

// The long options of the sets accepted, ending in a zero entry, as
// getopt_long takes them.
static std::vector<option> long_options(unsigned accepted)
{
    std::vector<option> options;
    for (size_t i = 0; i < sizeof TOOL_OPTIONS / sizeof TOOL_OPTIONS[0]; i++) {
        const ToolOption& known = TOOL_OPTIONS[i];
        if (known.set == 0 || (accepted & known.set) != 0)
            options.push_back(option{known.name, known.has_arg, NULL, code_of(i)});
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

static const option* option_of_code(const std::vector<option>& options, int code)
{
    for (const option& known : options) {
        if (known.name != NULL && known.val == code)
            return &known;
    }
    return NULL;
}

// Every option but --exclude (a list) counts once: a second one is refused
// rather than taken as the last word or as a count, so that a script never
// means two things.
static bool first_time_given(const option& known, std::vector<int>* given, Failure* failure)
{
    if (strcmp(known.name, "exclude") != 0 &&
        std::find(given->begin(), given->end(), known.val) != given->end()) {
        failure->message = std::string("--") + known.name + " is given twice";
        return false;
    }
    given->push_back(known.val);
    return true;
}

// Applies one option that getopt_long took. false, with the failure, when it
// is refused.
static bool take_option(int code, const char* value, CommandLine* line, Failure* failure)
{
    if (code >= CODE_KEY_OPTION)
        return take_key_option(KEY_OPTION_NAMES[code - CODE_KEY_OPTION], value == NULL ? "" : value,
                               &line->keys, failure);
    size_t index = 0;
    while (code_of(index) != code)
        index++;
    const ToolOption& known = TOOL_OPTIONS[index];
    if (known.short_name == 'q' || known.short_name == 'v') {
        // Each is given once at most: a level already set is the other's.
        if (line->level != OutputLevel::normal) {
            failure->message = "--quiet and --verbose contradict each other";
            return false;
        }
        line->level = known.short_name == 'q' ? OutputLevel::quiet : OutputLevel::verbose;
        return true;
    }
    if (known.flag == NULL)
        return take_exclude_pattern(value, &line->excludes, failure);
    line->*known.flag = true;
    if (known.value != NULL)
        line->*known.value = value;
    return true;
}

// Every failure here is a mistake of the command line.
static bool parse_command_line(const Arguments& args, unsigned accepted, CommandLine* line,
                               Failure* failure)
{
    std::vector<option> options = long_options(accepted);
    // "-" first: operands are handed over in their place (code 1), so each
    // call reads the argument at optind. ':' next: a missing value is told apart.
    const std::string shorts = (accepted & OUTPUT_LEVEL_OPTIONS) != 0 ? "-:hqv" : "-:h";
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
        // The option as written: "--name" of "--name=value", or "-x".
        const std::string written =
            at < argc ? std::string(argv[at], strcspn(argv[at], "=")) : "";
        if (code == '?' || code == ':') {
            const option* known = option_of_code(options, optopt);
            // Only long options take values: a missing one is always known.
            if (code == ':')
                failure->message = std::string("--") + known->name + " needs a value";
            else if (known != NULL && long_option)
                failure->message = std::string("--") + known->name + " takes no value";
            else if (long_option)
                failure->message = "unknown option " + written;
            else
                failure->message = std::string("unknown option -") + (char)optopt;
            return false;
        }
        if (long_option) {
            const option* known = option_of_code(options, code);
            if (known == NULL || written != std::string("--") + known->name) {
                failure->message = "unknown option " + written +
                       (known == NULL ? "" : std::string(" (write --") + known->name + " in full)");
                return false;
            }
        }
        if (!first_time_given(*option_of_code(options, code), &given, failure) ||
            !take_option(code, optarg, line, failure))
            return false;
    }
    // After "--": every word left is an operand.
    for (int i = optind; i < argc; i++)
        line->operands.push_back(argv[i]);
    return key_options_agree(accepted, line->keys, failure);
}

bool read_command_line(const Arguments& args, unsigned accepted, const std::string& help,
                       CommandLine* line, int* status)
{
    Failure failure;
    if (!parse_command_line(args, accepted, line, &failure)) {
        *status = usage_error(failure.message, help.c_str());
        return false;
    }
    if (line->help) {
        *status = print_help((help + options_help(accepted)).c_str());
        return false;
    }
    if (line->version) {
        *status = print_version();
        return false;
    }
    return true;
}
