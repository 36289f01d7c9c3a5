// The subset of the Windows API that the system calls, declared for POSIX.
//
// Each function is implemented in platform/posix/ from what the code expects
// of it, with Windows semantics wherever POSIX can give them. Values of
// constants and error codes are the Windows ones, so code and tests compare
// against the same numbers on both builds.
//
// What POSIX cannot give: share modes. A POSIX descriptor never keeps another
// process from writing, renaming or deleting a file, so "pinning" a release
// only holds on Windows. The layer accepts the share flags and ignores them.
//
// The types and constants come first; then one block per source of the
// layer, in the order of platform/CMakeLists.txt, each with its records and
// its calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- Types ----------------------------------------------------------------
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef uint8_t BOOLEAN;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef int64_t LONGLONG;
typedef intptr_t INT_PTR;
typedef uintptr_t ULONG_PTR;
typedef int32_t NTSTATUS;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef UCHAR* PUCHAR;
typedef ULONG* PULONG;
typedef DWORD* LPDWORD;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef HANDLE HMODULE;
typedef HANDLE HINSTANCE;
typedef HANDLE HWND;
typedef INT_PTR (*FARPROC)(void);

#define WINAPI
#define CALLBACK

typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// ---- Constants ------------------------------------------------------------
#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// Errors.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_BAD_LENGTH 24u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_BAD_EXE_FORMAT 193u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DIRECTORY 267u
#define ERROR_INVALID_FLAGS 1004u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_CANT_RESOLVE_FILENAME 1921u

// Statuses of the SHA-256 provider's calls.
#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000D)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017)
#define STATUS_NOT_FOUND ((NTSTATUS)0xC0000225)

// Text.
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u

// Files: access, sharing, disposition, flags and attributes.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_LIST_DIRECTORY 0x00000001u
#define FILE_READ_ATTRIBUTES 0x00000080u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define IO_REPARSE_TAG_SYMLINK 0xA000000Cu
#define IO_REPARSE_TAG_MOUNT_POINT 0xA0000003u

// Listings.
#define MAX_PATH 260

// One-time initialisation.
#define INIT_ONCE_STATIC_INIT {0}

// Modules.
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u
#define BCRYPT_SHA256_ALGORITHM u"SHA256"

// Processes and the message box.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define IDOK 1
#define SW_SHOWDEFAULT 10

// ---- Errors (errors.cpp) --------------------------------------------------
DWORD GetLastError(void);
void SetLastError(DWORD error);

// ---- Text (text.cpp) ------------------------------------------------------

// CP_UTF8 only (others: ERROR_INVALID_PARAMETER) and strict only: flags must
// be MB_ERR_INVALID_CHARS (else ERROR_INVALID_FLAGS). Stray continuation
// bytes, overlong forms, encoded surrogates, code points above U+10FFFF and
// truncated sequences are refused with ERROR_NO_UNICODE_TRANSLATION. A
// destination size of 0 measures; too small a destination is
// ERROR_INSUFFICIENT_BUFFER; source_bytes -1 converts up to and with the NUL;
// source_bytes 0 is ERROR_INVALID_PARAMETER, as on Windows.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source,
                        int source_bytes, LPWSTR dest, int dest_units);

// ---- Files (files.cpp) ----------------------------------------------------
typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

// The classes of GetFileInformationByHandleEx that the layer answers (any
// other: ERROR_INVALID_PARAMETER), with the values Windows gives them.
typedef enum _FILE_INFO_BY_HANDLE_CLASS {
    FileBasicInfo = 0,
    FileAttributeTagInfo = 9
} FILE_INFO_BY_HANDLE_CLASS;

typedef struct _FILE_BASIC_INFO {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    DWORD FileAttributes;
} FILE_BASIC_INFO;

typedef struct _FILE_ATTRIBUTE_TAG_INFO {
    DWORD FileAttributes;
    DWORD ReparseTag;
} FILE_ATTRIBUTE_TAG_INFO;

// Paths are in Windows form: both '\' and '/' separate components; a path
// that holds an unpaired surrogate is refused with ERROR_INVALID_NAME. After
// a "\\?\" prefix, as on Windows, only '\' separates and nothing is
// normalised: a '/' or a "." or ".." segment is ERROR_INVALID_NAME. Only
// OPEN_EXISTING with GENERIC_READ, FILE_LIST_DIRECTORY and FILE_READ_ATTRIBUTES
// is provided (anything else: ERROR_NOT_SUPPORTED); a file opened with either
// of the first two can be read. No symbolic link is ever followed, unlike on
// Windows: with FILE_FLAG_OPEN_REPARSE_POINT a link in the last component is
// opened itself and reports FILE_ATTRIBUTE_REPARSE_POINT; without it, and for
// a link anywhere earlier in the path, the call fails with
// ERROR_CANT_RESOLVE_FILENAME (see files.cpp). A directory opens only with
// FILE_FLAG_BACKUP_SEMANTICS (else ERROR_ACCESS_DENIED). Anything that is
// neither a regular file, a directory nor a link (FIFO, socket, device) is
// refused with ERROR_ACCESS_DENIED without blocking. A missing last component
// is ERROR_FILE_NOT_FOUND, a missing or non-directory earlier one
// ERROR_PATH_NOT_FOUND. Every descriptor is close-on-exec.
//
// GetFileAttributesW, like the listings, describes a link itself; anything
// that is neither file, directory nor link shows as FILE_ATTRIBUTE_DEVICE.
HANDLE CreateFileW(LPCWSTR path, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
// The same attributes as GetFileInformationByHandle in either class, and in
// FileBasicInfo its times, the change time as ChangeTime too. The tag of a link is
// IO_REPARSE_TAG_SYMLINK, that of another mount's root
// IO_REPARSE_TAG_MOUNT_POINT, and 0 for anything that is no reparse point.
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                  LPVOID info, DWORD info_bytes);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read,
              LPOVERLAPPED overlapped);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL CloseHandle(HANDLE object);

// ---- Listings (listings.cpp) ----------------------------------------------
typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// The pattern must end in "\*" or "/*" (the only pattern the system uses;
// others: ERROR_NOT_SUPPORTED). A missing directory is ERROR_PATH_NOT_FOUND,
// one that is not a directory ERROR_DIRECTORY. "." and ".." are listed first,
// as NTFS lists them. Attributes are taken without following links: a link is
// FILE_ATTRIBUTE_REPARSE_POINT, a link to a directory also
// FILE_ATTRIBUTE_DIRECTORY. A name that cannot be given faithfully ends the
// listing instead of being skipped or renamed: invalid UTF-8 with
// ERROR_NO_UNICODE_TRANSLATION, a backslash with ERROR_INVALID_NAME, more
// than MAX_PATH - 1 units with ERROR_FILENAME_EXCED_RANGE. The end of the
// listing is ERROR_NO_MORE_FILES. CloseHandle does not end a listing.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);

// ---- One-time initialisation (init_once.cpp) ------------------------------
typedef union _RTL_RUN_ONCE {
    PVOID Ptr;
} INIT_ONCE, *PINIT_ONCE;

typedef BOOL(CALLBACK* PINIT_ONCE_FN)(PINIT_ONCE once, PVOID parameter,
                                      PVOID* context);

// Runs fn once per object. A callback that fails leaves the object not done,
// so the next caller tries again; callers arriving while it runs wait for it.
BOOL InitOnceExecuteOnce(PINIT_ONCE once, PINIT_ONCE_FN fn, PVOID parameter,
                         LPVOID* context);

// ---- Modules (modules.cpp) ------------------------------------------------

// Only the layer's own system modules can be loaded ("bcrypt.dll",
// "user32.dll" and "ntdll.dll", the name compared with ASCII letters
// folded), and only when exactly LOAD_LIBRARY_SEARCH_SYSTEM32 is given: no
// file is ever loaded from the program's directory, the current directory
// or a search path. Everything else is ERROR_MOD_NOT_FOUND. GetProcAddress
// finds entry points by name only (else ERROR_PROC_NOT_FOUND).
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE reserved, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// The system SHA-256 provider ("bcrypt.dll").
typedef PVOID BCRYPT_HANDLE;
typedef PVOID BCRYPT_ALG_HANDLE;
typedef PVOID BCRYPT_HASH_HANDLE;

// The provider's six entry points with the signatures bcrypt.dll exports.
// They are declared so that code can name their types (decltype) alike on
// both builds, never to be called by name: as on Windows, where the system
// does not link bcrypt.dll, they are reached only through GetProcAddress on
// the module LoadLibraryExW gives, and a call by name fails to link.
NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algorithm_id,
                                            LPCWSTR implementation, ULONG flags);
NTSTATUS WINAPI BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash,
                                 PUCHAR hash_object, ULONG hash_object_bytes, PUCHAR secret,
                                 ULONG secret_bytes, ULONG flags);
NTSTATUS WINAPI BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG input_bytes,
                               ULONG flags);
NTSTATUS WINAPI BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG output_bytes,
                                 ULONG flags);
NTSTATUS WINAPI BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);

// ---- Processes (processes.cpp) --------------------------------------------
typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// The line the start-up step built from the program's arguments
// (platform/posix/entry/); the empty line without one.
LPWSTR GetCommandLineW(void);
// The application name is the program's path (no search; '\' separates).
// The command line is split into the program's arguments by the rules of the
// Microsoft C runtime; the program's argv[0] is its path. The program gets
// the process's environment and the standard descriptors 0, 1 and 2, nothing
// else. Only what the launcher asks for is provided: null security
// attributes, no inheritance, no creation flags and no environment block;
// anything else is refused with ERROR_NOT_SUPPORTED. A program that cannot
// be executed fails the call (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT; a current directory that cannot
// be entered: ERROR_DIRECTORY). Windows' bound on the current directory
// (MAX_PATH - 2 units, even where long paths are enabled) is not applied:
// callers test it before the call. Both handles end with CloseHandle.
BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                    LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes,
                    BOOL inherit_handles, DWORD creation_flags,
                    LPVOID environment, LPCWSTR current_directory,
                    LPSTARTUPINFOW startup_info,
                    LPPROCESS_INFORMATION process_information);
// Process handles only; a time limit of INFINITE or 0 (others:
// ERROR_NOT_SUPPORTED).
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// The program's exit status, or 128 plus the number of the signal that ended
// it; STILL_ACTIVE while it runs.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
// A null value removes the variable.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// The full path of the running program, in Windows form ('\' separators);
// module must be null (else ERROR_MOD_NOT_FOUND). A path that does not fit is
// cut and terminated: the call returns size with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
BOOL SetDefaultDllDirectories(DWORD flags);
// Without a desktop the box goes to standard error: one line, "<title>: <text>",
// and the call returns IDOK as if OK had been pressed.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
