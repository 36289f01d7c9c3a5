// What the POSIX layer's sources share and nothing above the layer calls:
// one section for each source that the others call into, in the order of
// platform/CMakeLists.txt.
// Nothing outside platform/posix/ includes it but the tests of the command
// line (tests/build/check_layering.sh holds the deliverables and the tools to
// that).
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/posix/fault_switch.h"
#include "platform/utf_codec.h"

// ---- Errors (errors.cpp) --------------------------------------------------

// The one way a layer call fails: it sets the last error and returns its
// failure value, FALSE (0) unless another is given:
//     return qd_fail(ERROR_INVALID_PARAMETER);
//     return qd_fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
//     return qd_fail<HMODULE>(ERROR_MOD_NOT_FOUND);
// (The stand-in bcrypt.dll's calls answer with a status instead, as CNG's do.)
template <typename T = BOOL> inline T qd_fail(DWORD error, T failure = T())
{
    SetLastError(error);
    return failure;
}

// The nearest Windows error for errno value e.
DWORD qd_error_from_errno(int e);
// After ENOENT or ENOTDIR on utf8_path: ERROR_FILE_NOT_FOUND when only the
// last component is missing (its parent is a directory), else
// ERROR_PATH_NOT_FOUND, as Windows tells the two apart.
DWORD qd_missing_path_error(const char* utf8_path);
// The error of a failed call on utf8_path that left errno e.
DWORD qd_path_error(const char* utf8_path, int e);

// ---- Handles (handle_table.cpp) -------------------------------------------
//
// Every HANDLE that CreateFileW, FindFirstFileW and the process calls give
// out names one slot of a fixed table.
//
// A handle value is (generation << 32) | ((slot + 1) << 4). The low four bits
// are always zero, so no handle is ever null or INVALID_HANDLE_VALUE (all bits
// set), and a slot's generation changes each time it is freed, so a handle that
// was closed (or never given out) is found out as invalid instead of reaching
// whatever reuses its slot. Using a handle while another thread closes it is a
// caller's error, as on Windows.

enum QdHandleKind : uint8_t {
    QD_HANDLE_FREE = 0,
    QD_HANDLE_FILE,      // a regular file; fd is open for reading when QD_HANDLE_READABLE,
                         // and number the bytes of its size at open not yet read
    QD_HANDLE_DIRECTORY, // a directory opened with backup semantics
    QD_HANDLE_LINK,      // a symbolic link opened itself (O_PATH | O_NOFOLLOW)
    QD_HANDLE_FIND,      // a directory listing: dir and its phase
    QD_HANDLE_PROCESS,   // fd: a pidfd or -1; number: the process id
    QD_HANDLE_THREAD,    // fd: -1; number: the process id of its process
};

// Bits of QdHandleRecord::flags.
enum : uint8_t {
    QD_HANDLE_READABLE = 1,       // fd was opened O_RDONLY, not O_PATH
    QD_HANDLE_LINK_TO_DIR = 2,    // a link whose target was a directory when opened
    QD_HANDLE_FIND_FAILED = 4,    // the listing met an entry it cannot report
    QD_HANDLE_EXITED = 8,         // a process whose exit status was collected
    QD_HANDLE_MOUNT_POINT = 16,   // the root of a mount, opened as the reparse point itself
};

struct QdHandleRecord {
    QdHandleKind kind;
    uint8_t flags;
    uint16_t phase;   // listings: 0 before ".", 1 before "..", 2 reading
    DWORD error;      // listings: the error a failed listing keeps reporting
    int fd;           // -1 when none; closed with the handle
    DIR* dir;         // listings; closed with the handle (it owns its own descriptor)
    int64_t number;   // free for the kind's own use
    DWORD exit_code;  // processes, once QD_HANDLE_EXITED
};

// A set of kinds, for the calls below.
#define QD_KIND(kind) (1u << (kind))
#define QD_KINDS_OPENED_BY_NAME \
    (QD_KIND(QD_HANDLE_FILE) | QD_KIND(QD_HANDLE_DIRECTORY) | QD_KIND(QD_HANDLE_LINK))

// A new handle for record (copied into the table), or INVALID_HANDLE_VALUE
// with ERROR_TOO_MANY_OPEN_FILES when the table is full; the caller then
// still owns what the record names.
HANDLE qd_handle_add(const QdHandleRecord* record);
// The record of a live handle of one of the kinds, or null (last error
// ERROR_INVALID_HANDLE). The record stays valid until the handle is removed.
QdHandleRecord* qd_handle_find(HANDLE handle, unsigned kinds);
// Takes a live handle of one of the kinds out of the table and copies its
// record to out; 0 (last error ERROR_INVALID_HANDLE) when there is none. The
// caller releases what the record names.
int qd_handle_remove(HANDLE handle, unsigned kinds, QdHandleRecord* out);
// Closes the descriptor and listing a removed record names.
void qd_handle_release_resources(QdHandleRecord* record);

// ---- Text (text.cpp) ------------------------------------------------------
//
// Strict UTF-8 decoding into UTF-16, shared by MultiByteToWideChar, the
// directory listings and the process calls: text that is not valid UTF-8
// has no faithful UTF-16 form and is refused, never repaired. A listing
// shows a host name without a Windows form under a stand-in that no call
// takes (qd_host_name_to_utf16). UTF-16 strings
// become the UTF-8 strings POSIX calls take: paths (which
// qd_wide_path_to_utf8 also rewrites) and the process calls' arguments,
// environment and message text (which nothing rewrites).

// The codec itself (qd_utf8_to_utf16, qd_utf16_next_to_utf8) is public:
// platform/utf_codec.h.

// A host file name of len bytes as UTF-16, which never fails as invalid:
// each byte that does not decode, and each backslash (a separator in a
// Windows name), becomes the unpaired low surrogate U+DC00 + the byte. No
// valid UTF-8 decodes to such a unit and qd_wide_path_to_utf8 refuses every
// path that holds one, so the name shown can neither equal a name that has
// a Windows form nor reach any file by being opened. Otherwise as
// qd_utf8_to_utf16 (platform/utf_codec.h).
QdUtf8Result qd_host_name_to_utf16(const char* name, size_t len, WCHAR* dst, size_t dst_units,
                                   size_t* units);
// A qd_calloc'd UTF-8 copy of s that qd_free releases, or null with the last
// error set: ERROR_NO_UNICODE_TRANSLATION for an unpaired surrogate,
// ERROR_NOT_ENOUGH_MEMORY.
char* qd_utf16_to_utf8_dup(LPCWSTR s);
// Writes the Windows-form path as UTF-8 with every '\' turned into '/',
// NUL-terminated, into out (out_size bytes); a path in the "\\?\" form
// without its prefix ("\\?\UNC\" as "//"). 0 with the last error set when
// it cannot: ERROR_PATH_NOT_FOUND for an empty path, ERROR_INVALID_NAME for
// an unpaired surrogate (no file name can hold one faithfully) and, after
// "\\?\", for a '/' or a "." or ".." segment, as Windows refuses them there,
// ERROR_FILENAME_EXCED_RANGE when it does not fit.
int qd_wide_path_to_utf8(LPCWSTR path, char* out, size_t out_size);

// ---- Files (files.cpp) ----------------------------------------------------

// A descriptor of path (UTF-8 with '/' separators; absolute, or relative to
// the current directory), opened with flags | O_NOFOLLOW | O_CLOEXEC, where
// no component was reached through a symbolic link: a link before the last
// component fails the open with ELOOP; a link as the last component is
// opened itself under O_PATH and fails with ELOOP otherwise. "." and ".."
// are taken as they stand. -1 with errno set on failure.
//
// openat2 with RESOLVE_NO_SYMLINKS does this in one call. Where the system
// has no openat2 (before Linux 5.6, or under a seccomp filter that answers
// ENOSYS or EPERM) the path is walked instead, one O_PATH | O_NOFOLLOW open
// per component from "/" or the current directory, each tested on its
// descriptor before the next is looked up in it.
int qd_open_without_links(const char* path, int flags);
// The Windows attributes of st, taken without following a link: a symbolic
// link is a reparse point, and a link whose target is a directory
// (link_to_dir) also carries FILE_ATTRIBUTE_DIRECTORY, as a directory link
// does on Windows. Anything that is neither a file, a directory nor a link
// (FIFO, socket, device) is FILE_ATTRIBUTE_DEVICE, never a plain file.
DWORD qd_attributes_from_stat(const struct stat* st, int link_to_dir);
// fstatat(dir, name, st, flags) (AT_EMPTY_PATH with "" describes dir
// itself), by statx, and in *mount_root whether the object is the root of a
// mount. statx tells that since Linux 5.8; where it cannot (an older kernel,
// or a seccomp filter that refuses statx) the object is taken for a mount's
// root when its device number differs from that of the directory holding
// it: a directory's own "..", else the directory part of path (the path,
// as qd_open_without_links takes it, by which the object was reached), or
// dir itself when path is null (name an entry of the directory dir). A bind
// mount within one file system keeps the device number and is not told
// there. 0, or -1 with errno set.
int qd_stat_at(int dir, const char* name, int flags, struct stat* st, int* mount_root,
               const char* path);
FILETIME qd_filetime_from_timespec(const struct timespec* t);

// ---- Processes (processes.cpp) --------------------------------------------
//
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

// ---- Fault points (fault_switch.cpp) --------------------------------------
//
// Where the layer asks whether a test has armed a fault. Without
// QD_FAULT_INJECTION (the deliverables) every question answers "no" at
// compile time and the switch is not linked at all.
#ifdef QD_FAULT_INJECTION
// Counts one call of point; 1 when this call is the armed one. The call is
// logged (qd_fault_log_calls), with its path where it takes one.
int qd_fault_hit(QdFaultPoint point);
int qd_fault_hit_path(QdFaultPoint point, const qd_wchar* path);
// Logs a call that has no fault point.
void qd_fault_note_call(const char* function, const qd_wchar* path);
// The stand-in bcrypt.dll's state as the tests set it.
QdSystemModuleState qd_fault_hash_module_state(const char** missing_entry);
void qd_fault_note_module_load(void);
void qd_fault_note_module_unload(void);
// One fetch of the stand-in's SHA-256 implementation.
void qd_fault_note_hash_fetch(void);
int qd_fault_openat2_missing(void);
int qd_fault_attribute_tag_class_missing(void);
int qd_fault_long_paths_disabled(void);
QdStatxState qd_fault_statx_state(void);
// One read(2) call of ReadFile.
void qd_fault_note_read(void);
// One block handed out by qd_calloc, or one non-null block freed.
void qd_fault_note_alloc(void);
void qd_fault_note_free(void);
#else
static inline int qd_fault_hit(QdFaultPoint) { return 0; }
static inline int qd_fault_hit_path(QdFaultPoint, const qd_wchar*) { return 0; }
static inline void qd_fault_note_call(const char*, const qd_wchar*) {}
static inline QdSystemModuleState qd_fault_hash_module_state(const char** missing_entry)
{
    *missing_entry = nullptr;
    return QD_MODULE_PRESENT;
}
static inline void qd_fault_note_module_load(void) {}
static inline void qd_fault_note_module_unload(void) {}
static inline void qd_fault_note_hash_fetch(void) {}
static inline int qd_fault_openat2_missing(void) { return 0; }
static inline int qd_fault_attribute_tag_class_missing(void) { return 0; }
static inline int qd_fault_long_paths_disabled(void) { return 0; }
static inline QdStatxState qd_fault_statx_state(void) { return QD_STATX_WHOLE; }
static inline void qd_fault_note_read(void) {}
static inline void qd_fault_note_alloc(void) {}
static inline void qd_fault_note_free(void) {}
#endif
