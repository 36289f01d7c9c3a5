// The layer's handles: every HANDLE that CreateFileW, FindFirstFileW and the
// process calls give out names one slot of a fixed table.
//
// A handle value is (generation << 32) | ((slot + 1) << 4). The low four bits
// are always zero, so no handle is ever null or INVALID_HANDLE_VALUE (all bits
// set), and a slot's generation changes each time it is freed, so a handle that
// was closed (or never given out) is found out as invalid instead of reaching
// whatever reuses its slot. Using a handle while another thread closes it is a
// caller's error, as on Windows.
#pragma once

#include <dirent.h>
#include <stdint.h>

#include "platform/platform.h"

enum QdHandleKind : uint8_t {
    QD_HANDLE_FREE = 0,
    QD_HANDLE_FILE,      // a regular file; fd is open for reading when QD_HANDLE_READABLE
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

// A new handle for record (copied into the table), or INVALID_HANDLE_VALUE
// with ERROR_TOO_MANY_OPEN_FILES when the table is full; the caller then
// still owns what the record names.
HANDLE qd_handle_add(const QdHandleRecord* record);
// A set of kinds, for the calls below.
#define QD_KIND(kind) (1u << (kind))
#define QD_KINDS_OPENED_BY_NAME (QD_KIND(QD_HANDLE_FILE) | QD_KIND(QD_HANDLE_DIRECTORY) | QD_KIND(QD_HANDLE_LINK))

// The record of a live handle of one of the kinds, or null (last error
// ERROR_INVALID_HANDLE). The record stays valid until the handle is removed.
QdHandleRecord* qd_handle_find(HANDLE handle, unsigned kinds);
// Takes a live handle of one of the kinds out of the table and copies its
// record to out; 0 (last error ERROR_INVALID_HANDLE) when there is none. The
// caller releases what the record names.
int qd_handle_remove(HANDLE handle, unsigned kinds, QdHandleRecord* out);
// Closes the descriptor and listing a removed record names.
void qd_handle_release_resources(QdHandleRecord* record);
