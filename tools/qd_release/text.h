// The tool's small text helpers: the verification's comparison of paths,
// paths in messages, the conversions between the tool's UTF-8 strings and the
// verification's UTF-16, numbers as the messages print them, and the
// hexadecimal text of keys and digests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/wide_string.h"

// Folds ASCII a-z to A-Z only, as every path comparison of the verification.
std::string fold_ascii(const std::string& path);
bool equal_ascii_fold(const std::string& a, const std::string& b);

// The path as a message shows it: in double quotes, with bytes that are not
// printable ASCII written as \xNN.
std::string quoted(const std::string& path);
// A path given on the command line (a root), quoted as quoted() does but
// for the host's own separator: on Windows its backslashes stay as they are.
std::string quoted_host_path(const std::string& path);

// The first segment of a relative path ('/' between segments): the entry at
// the root it lies in.
std::string first_segment(const std::string& path);
// Whether path lies inside directory (both relative, '/' between segments).
bool lies_below(const std::string& path, const std::string& directory);
bool ends_with(const std::string& text, const std::string& end);
// A directory operand without its trailing '/': with it, lstat would see a
// link to a directory as the directory it leads to.
std::string without_trailing_slashes(std::string path);

// UTF-8 into out (PATH_BUFFER_UNITS units, terminated) through the layer's
// strict conversion; false when it is empty, not valid UTF-8 or does not fit.
bool to_wide_path(const std::string& utf8, qd_wchar out[PATH_BUFFER_UNITS]);
// A release directory given on the command line as the layer's calls take
// it: to_wide_path, and on POSIX a host path that has a Windows form
// (qd_host_path_has_windows_form: a name holding a backslash would have the
// calls reach another directory). "" when it converts, else why not.
std::string to_wide_root(const std::string& root, qd_wchar out[PATH_BUFFER_UNITS]);
// UTF-16 as UTF-8, through the layer's encoder. An unpaired surrogate has no
// UTF-8 form: the POSIX layer's stand-in for a host byte (U+DC00 and the
// byte, for a backslash and a byte of a name that is not UTF-8) shows as
// that byte, any other as its three bytes; neither is valid UTF-8, so the
// path rules refuse the name.
std::string utf8_of(const qd_wchar* wide);

// A number as the messages print it: from five digits on in groups of three
// (2,097,152).
std::string number_text(unsigned long long value);
// The number and the noun that fits it: "1 file", "2,097,152 bytes".
std::string counted(unsigned long long count, const char* one, const char* many);

// Lower-case digits, two per byte, high nibble first (sodium_bin2hex).
std::string to_hex(const uint8_t* bytes, size_t length);
// Decodes exactly 2 * length digits into out, in either case (a key may be
// written in capitals), with sodium_hex2bin.
bool from_hex(const char* text, size_t text_length, uint8_t* out, size_t length);
