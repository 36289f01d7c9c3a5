// Test-only faults in the POSIX layer.
//
// Compiled in only when QD_FAULT_INJECTION is defined (the test build of the
// layer); the deliverables never carry it. A test arms one fault point: the
// Nth call from now of the named layer function fails the way its Windows
// counterpart can fail (a read can also be made to return short instead),
// or every call from the Nth on fails until the point is disarmed, for a
// fault that does not pass. Counting goes on while nothing is armed, so a
// test can first measure how many calls a whole operation makes and then
// fail each one in turn.
#pragma once

#include "platform/wide_string.h"

// Every fault point, once: its name, the layer function whose calls it
// counts and the call log names (none for ReadFile's short read, the second
// point of that function, whose first point logs the call), and how the
// faulted call fails.
#define QD_FAULT_POINTS(X)                                                                         \
    X(QD_FAULT_ALLOC, "qd_calloc", "returns null")                                                 \
    X(QD_FAULT_CREATE_FILE, "CreateFileW", "ERROR_ACCESS_DENIED")                                  \
    X(QD_FAULT_GET_FILE_INFORMATION, "GetFileInformationByHandleEx", "ERROR_GEN_FAILURE")          \
    X(QD_FAULT_GET_FILE_SIZE, "GetFileSizeEx", "ERROR_GEN_FAILURE")                                \
    X(QD_FAULT_READ_FILE, "ReadFile", "ERROR_READ_FAULT")                                          \
    X(QD_FAULT_READ_FILE_SHORT, nullptr,                                                           \
      "ReadFile succeeds with half the bytes (at least 1 fewer)")                                  \
    X(QD_FAULT_GET_FILE_ATTRIBUTES, "GetFileAttributesW", "ERROR_ACCESS_DENIED")                   \
    X(QD_FAULT_FIND_FIRST, "FindFirstFileW", "ERROR_ACCESS_DENIED")                                \
    X(QD_FAULT_FIND_NEXT, "FindNextFileW", "ERROR_GEN_FAILURE")                                    \
    X(QD_FAULT_MULTI_BYTE, "MultiByteToWideChar", "0, ERROR_NO_UNICODE_TRANSLATION")               \
    X(QD_FAULT_LOAD_LIBRARY, "LoadLibraryExW", "ERROR_MOD_NOT_FOUND")                              \
    X(QD_FAULT_GET_PROC_ADDRESS, "GetProcAddress", "ERROR_PROC_NOT_FOUND")                         \
    X(QD_FAULT_HASH_OPEN, "BCryptOpenAlgorithmProvider", "STATUS_UNSUCCESSFUL")                    \
    X(QD_FAULT_HASH_CREATE, "BCryptCreateHash", "STATUS_UNSUCCESSFUL")                             \
    X(QD_FAULT_HASH_DATA, "BCryptHashData", "STATUS_UNSUCCESSFUL")                                 \
    X(QD_FAULT_HASH_FINISH, "BCryptFinishHash", "STATUS_UNSUCCESSFUL")                             \
    X(QD_FAULT_WAIT, "WaitForSingleObject", "WAIT_FAILED, ERROR_GEN_FAILURE")

#define QD_FAULT_POINT_ENUM(point, function, failure) point,
enum QdFaultPoint { QD_FAULT_POINTS(QD_FAULT_POINT_ENUM) QD_FAULT_POINT_COUNT };
#undef QD_FAULT_POINT_ENUM

// The nth (1-based) call of point from now on fails; 0 disarms that point.
void qd_fault_arm(QdFaultPoint point, unsigned nth);
// The nth call of point from now on and every call after it fail, until the
// point is armed anew, disarmed (qd_fault_arm with 0) or reset.
void qd_fault_arm_from(QdFaultPoint point, unsigned nth);
// Disarms every point and sets every counter to zero.
void qd_fault_reset(void);
// Calls of point since the last reset.
unsigned qd_fault_calls(QdFaultPoint point);
// 1 when an armed fault has fired since the last reset.
int qd_fault_fired(void);

// The stand-in for the system's "bcrypt.dll": present and whole (the
// default), absent (LoadLibraryExW fails), or lacking the entry point with
// the given name (GetProcAddress fails for it, the module loads).
enum QdSystemModuleState { QD_MODULE_PRESENT, QD_MODULE_ABSENT, QD_MODULE_LACKS_ENTRY };
void qd_fault_set_hash_module(QdSystemModuleState state, const char* missing_entry);
// How often the stand-in module has been loaded and unloaded since reset.
unsigned qd_fault_module_loads(void);
unsigned qd_fault_module_unloads(void);
// How often the stand-in has fetched OpenSSL's SHA-256 implementation,
// across the whole process (not cleared by qd_fault_reset): once, however
// many providers and hashes it has made.
unsigned qd_fault_hash_fetches(void);

// A system without openat2 (an older kernel, or a seccomp filter that refuses
// it): while set, every open of the layer walks the path itself. Cleared by
// qd_fault_reset.
void qd_fault_set_openat2_missing(int missing);

// A volume that does not answer GetFileInformationByHandleEx's
// FileAttributeTagInfo (FAT32, exFAT and some SMB servers): while set, that
// class fails with ERROR_INVALID_PARAMETER as it does there; every other call
// answers as before. Cleared by qd_fault_reset.
void qd_fault_set_attribute_tag_class_missing(int missing);

// A Windows without long paths for the process (the machine's setting off,
// or before Windows 10 1607): while set, the stand-in's
// RtlAreLongPathsEnabled answers no. Cleared by qd_fault_reset.
void qd_fault_set_long_paths_disabled(int disabled);

// A system whose statx cannot tell a mount's root: refused, every statx of
// the layer fails with ENOSYS (as under a seccomp filter that refuses it), or
// without the attribute, it answers with STATX_ATTR_MOUNT_ROOT missing from
// its attributes mask (as before Linux 5.8). Cleared by qd_fault_reset.
enum QdStatxState { QD_STATX_WHOLE, QD_STATX_REFUSED, QD_STATX_WITHOUT_MOUNT_ROOT };
void qd_fault_set_statx(QdStatxState state);

// read(2) calls that ReadFile has made since the last reset, so that a test
// can hold the reading of a file to the calls it needs.
unsigned qd_fault_reads(void);

// Blocks that qd_calloc has handed out and qd_free has not yet taken back,
// across the whole process (not cleared by qd_fault_reset): a test compares it
// before and after an operation to prove that no path of it leaks.
long qd_fault_live_blocks(void);

// The layer's calls in order, for a test that holds a run to the calls an
// earlier run made: while a logger is set, every call through a fault point
// (ReadFile once), CloseHandle, FindClose, qd_free, BCryptDestroyHash and
// BCryptCloseAlgorithmProvider reach it with the function's name, and
// CreateFileW, GetFileAttributesW and FindFirstFileW with their path as well
// (null for the others). Null stops the log; qd_fault_reset leaves it alone.
typedef void (*QdCallLogger)(const char* function, const qd_wchar* path);
void qd_fault_log_calls(QdCallLogger logger);
