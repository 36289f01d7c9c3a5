// The command-line tail that wWinMain receives: the process's command line
// without its program name and the blanks after it.
#pragma once

#include "platform/wide_string.h"

// The program name runs up to the first code unit 1..32 outside double
// quotes (every quote toggles; the quotes belong to the name); every code unit
// 1..32 after it is skipped; the rest is the tail, unchanged. Returns a
// pointer into line, or an empty string when there is no line.
const qd_wchar* command_line_tail(const qd_wchar* line);
