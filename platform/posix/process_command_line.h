// Windows command lines on POSIX: one string that the program splits into its
// arguments itself, by the rules of the Microsoft C runtime (UCRT):
//
//   - arguments are separated by blanks and tabs outside double quotes;
//   - 2n backslashes before a double quote give n backslashes, and the quote
//     opens or closes a quoted part; 2n+1 give n backslashes and a literal
//     quote; backslashes anywhere else are literal;
//   - inside a quoted part, two double quotes give one literal quote and the
//     part goes on;
//   - the program name is the first word: quotes toggle in it, backslashes are
//     literal.
#pragma once

#include <stddef.h>

#include "platform/platform.h"

// The arguments after the program name, written back to back into out, each
// with its terminator; returns how many there are. out must hold
// wide_len(line) + 1 units, which is always enough.
size_t qd_split_command_line(LPCWSTR line, WCHAR* out);

// The command line whose program name is argv[0] and that qd_split_command_line
// splits back into exactly argv[1..argc-1], whatever they hold. A quote in
// argv[0] cannot be written in a program name; it is doubled so that the name
// still ends where it should. qd_calloc'd; null with the last error set when
// an argument is not valid UTF-8 (ERROR_NO_UNICODE_TRANSLATION) or memory is
// out.
LPWSTR qd_command_line_from_arguments(int argc, char* const* argv);

// The line GetCommandLineW gives from now on; the caller keeps it alive
// until it sets another one (null: the empty line).
void qd_set_command_line(LPWSTR line);
