// The shell patterns of --exclude.
#pragma once

#include <string>

// Whether pattern matches the whole of text as fnmatch(3) without flags
// matches in the C locale: byte by byte; '*' any bytes and '?' any one byte,
// '/' and a leading '.' included; '\\' quotes the byte after it (a pattern
// ending in a lone '\\' matches nothing); '[...]' one byte of a set, '!' or
// '^' first negating it, ']' first taken as itself, ranges by byte value and
// the classes [:alpha:] and so on, which hold ASCII bytes only (an unknown
// class matches nothing); a '[' that no ']' closes is itself.
bool shell_pattern_matches(const std::string& pattern, const std::string& text);
