// The process's command line as the POSIX start-up step built it
// (platform/posix/entry/); programs without that step have the empty line.
#include "platform/posix/process_command_line.h"

namespace {

WCHAR g_empty_line[1];
LPWSTR g_line = g_empty_line;

} // namespace

void qd_set_command_line(LPWSTR line)
{
    g_line = line != nullptr ? line : g_empty_line;
}

LPWSTR GetCommandLineW(void)
{
    return g_line;
}
