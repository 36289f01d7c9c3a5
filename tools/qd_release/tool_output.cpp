#include "tools/qd_release/tool_output.h"

#include <stdio.h>

const char EXIT_CODES_HELP[] =
    "Every command takes -h/--help and --version.\n"
    "Exit status: 0 success, 1 refused or failed (the reason is on standard error),\n"
    "2 wrong command line (also a public key given where the secret one belongs, or\n"
    "the reverse).\n";

int refuse(const std::string& message)
{
    fprintf(stderr, "qd-release: %s\n", message.c_str());
    return TOOL_REFUSED;
}

int usage_error(const std::string& problem, const char* usage)
{
    fprintf(stderr, "qd-release: %s\n%s", problem.c_str(), usage);
    return TOOL_USAGE;
}

int print_help(const char* help)
{
    fputs(help, stdout);
    fputs(EXIT_CODES_HELP, stdout);
    return TOOL_OK;
}

const char* tool_version()
{
    return QD_TOOL_VERSION;
}

int print_version()
{
    printf("qd-release %s\n", tool_version());
    return TOOL_OK;
}
