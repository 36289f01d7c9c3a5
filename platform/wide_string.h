// UTF-16 string helpers, the same on every target.
//
// The C runtime's wide functions are 32 bits wide on Linux, so the system
// carries its own for its UTF-16 strings. None of them allocates except
// wide_dup; none of them checks a destination's size: callers test their
// fixed limits before they copy or append.
#pragma once

#include <stddef.h>

#ifdef _WIN32
typedef wchar_t qd_wchar;
#else
typedef char16_t qd_wchar;
#endif

size_t wide_len(const qd_wchar* s);
// Copies s with its terminator to dst.
void wide_copy(qd_wchar* dst, const qd_wchar* s);
// Appends s with its terminator to the string in dst.
void wide_append(qd_wchar* dst, const qd_wchar* s);
// 1 when every code unit is equal, else 0.
int wide_equal(const qd_wchar* a, const qd_wchar* b);
// The path comparison: 1 when equal after folding the ASCII letters a-z to
// A-Z; every other code unit (non-ASCII letters, '/' and '\') equals only
// itself. Every case-insensitive lookup of the system uses this function.
int wide_equal_ascii_fold(const qd_wchar* a, const qd_wchar* b);
// A heap copy (qd_free releases it), or null when memory is out.
qd_wchar* wide_dup(const qd_wchar* s);

// The path comparison's folding of one unit or byte: a-z to A-Z, every other
// value unchanged.
inline unsigned fold_ascii_letter(unsigned c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// ---- Joining paths -----------------------------------------------------------
// Path buffers hold 4096 UTF-16 units with the terminator.
static constexpr size_t PATH_BUFFER_UNITS = 4096;
// The two parts of a joined path may add up to this many units: with the
// backslash and the terminator the joined path fills at most 4095 units.
static constexpr size_t MAX_JOINED_UNITS = 4093;

// Every "head + '\' + tail" of the system is made here: writes it into out
// (PATH_BUFFER_UNITS units) and returns 1 when the two lengths add up to at
// most MAX_JOINED_UNITS; otherwise returns 0 and leaves out untouched.
// Converts and normalises nothing.
int wide_join_path(qd_wchar* out, const qd_wchar* head, const qd_wchar* tail);
// The last occurrence of c in s, or null.
qd_wchar* wide_rchr(qd_wchar* s, qd_wchar c);
// 1 when path is a drive and nothing more: an ASCII letter and a colon, "Q:".
// Windows reads such a path as that drive's current directory; the drive's
// root directory is "Q:\" with its backslash.
int wide_is_bare_drive(const qd_wchar* path);

// ---- The form a path is handed to the file system in -------------------------
// Windows limits a path to MAX_PATH units unless it is in the \\?\ form (or
// long paths are enabled both on the machine and for the program, and a DLL
// follows its host program), and after \\?\ it takes '/' as a character,
// not a separator. So a path below a root is handed over in the \\?\ form
// of its root, every '/' as '\': "Q:\x" as "\\?\Q:\x", "\\server\share\x" as
// "\\?\UNC\server\share\x", a root in that form already as it is. The form
// skips Windows' normalisation, so a root is taken into it only when there
// is nothing to normalise: no empty, "." or ".." segment and none that ends
// in a dot or a blank; any other root (and every POSIX path) is handed over
// as given, with '\' for '/'.
static constexpr size_t SYSTEM_PATH_UNITS = PATH_BUFFER_UNITS + 6;

// Writes path as the file system is given it into out (SYSTEM_PATH_UNITS
// units). path is the root, one of its ancestors or a path below it, at most
// PATH_BUFFER_UNITS - 1 units; the root decides the form. Returns out, or
// null (out untouched) for a longer path.
const qd_wchar* wide_system_path(qd_wchar* out, const qd_wchar* root, const qd_wchar* path);

// How many units of path name its volume's root directory, with the
// separator after it: 3 for "Q:\", up to the separator after the share for
// "\\server\share\" and "\\?\UNC\server\share\", 7 for "\\?\Q:\", 1 for a
// path that starts with one separator (a POSIX path); 0 when path names no
// such volume root (a bare drive, a relative path, a share without a
// separator after it).
size_t wide_volume_root_units(const qd_wchar* path);
