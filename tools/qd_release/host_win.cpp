// The tool's host on Windows (host.h). Paths, the command line and the
// environment are taken as UTF-16 and given to the tool as UTF-8: their ANSI
// forms have lost whatever the code page cannot show. Descriptors are
// msvcrt's, each over a handle of CreateFileW, in binary mode: msvcrt's text
// mode would make LF into CR LF in every manifest, key and signature.
#include "tools/qd_release/host.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <sodium.h>
#include <string.h>

#include "platform/platform.h"
#include "platform/wide_string.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

// ---- Text --------------------------------------------------------------------

// UTF-8 as UTF-16 (empty when it is no valid UTF-8).
static std::wstring wide_of(const std::string& utf8)
{
    if (utf8.empty() || utf8.size() > INT_MAX)
        return std::wstring();
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(),
                                    NULL, 0);
    if (units <= 0)
        return std::wstring();
    std::wstring wide((size_t)units, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), &wide[0],
                        units);
    return wide;
}

// A path (UTF-8) as the file system is handed it: in the form the
// verification hands its paths in (wide_system_path), so that below a root
// in the \\?\ form, after which Windows takes '/' for a character, the
// names are joined by '\', and a path past MAX_PATH is read as the launcher
// reads it. A relative path and a bare drive ("C:", that drive's current
// directory) stay as given, and so does a path too long for that form, for
// the system to refuse; empty when it is no valid UTF-8.
static std::wstring path_of(const std::string& utf8)
{
    std::wstring wide = wide_of(utf8);
    if (wide.empty() || wide.size() >= PATH_BUFFER_UNITS || wide_volume_root_units(wide.c_str()) == 0)
        return wide;
    std::vector<wchar_t> system(SYSTEM_PATH_UNITS);
    return std::wstring(wide_system_path(system.data(), wide.c_str(), wide.c_str()));
}

// UTF-16 as UTF-8; an unpaired surrogate, which has no UTF-8 form, becomes U+FFFD.
static std::string utf8_of_wide(const wchar_t* wide, size_t units)
{
    if (units == 0 || units > INT_MAX)
        return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, (int)units, NULL, 0, NULL, NULL);
    if (bytes <= 0)
        return std::string();
    std::string utf8((size_t)bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, (int)units, &utf8[0], bytes, NULL, NULL);
    return utf8;
}

// A secret's UTF-16 units as UTF-8 straight into out, which holds capacity
// bytes, *length of them: no string holds a copy. false when they do not fit.
static bool secret_utf8_into(const wchar_t* wide, size_t units, char* out, size_t capacity,
                             size_t* length)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, (int)units, out,
                                    (int)(capacity > INT_MAX ? INT_MAX : capacity), NULL, NULL);
    if (bytes <= 0)
        return false;
    *length = (size_t)bytes;
    return true;
}

// ---- Start and errors -------------------------------------------------------------

// What the last failing call said, for host_error_text.
static std::string last_error_text;

static void note_system_error(DWORD code)
{
    wchar_t* words = NULL;
    DWORD units = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 NULL, code, 0, (LPWSTR)&words, 0, NULL);
    while (units > 0 && (words[units - 1] == L'\r' || words[units - 1] == L'\n' ||
                         words[units - 1] == L' '))
        units--;
    last_error_text = units > 0 ? utf8_of_wide(words, units)
                                : "system error " + std::to_string((unsigned long)code);
    if (words != NULL)
        LocalFree(words);
}

static void note_runtime_error()
{
    last_error_text = strerror(errno);
}

std::string host_error_text()
{
    return last_error_text;
}

std::vector<std::string> host_start(int, char**)
{
    for (int fd = 0; fd <= 2; fd++)
        _setmode(fd, _O_BINARY);
    std::vector<std::string> args;
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; words != NULL && i < count; i++)
        args.push_back(utf8_of_wide(words[i], wcslen(words[i])));
    if (words != NULL)
        LocalFree(words);
    return args;
}

// ---- Entries and files ---------------------------------------------------------------

bool host_is_separator(char c)
{
    return c == '/' || c == '\\';
}

static FileKind kind_of_attributes(DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return FileKind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return FileKind::directory;
    return FileKind::regular;
}

FileStatus host_entry_status(const std::string& path)
{
    FileStatus status;
    std::wstring wide = path_of(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
        return status;
    status.kind = kind_of_attributes(data.dwFileAttributes);
    if (status.kind == FileKind::regular)
        status.size = (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    return status;
}

std::string host_absolute_path(const std::string& path)
{
    std::wstring wide = wide_of(path);
    if (wide.empty())
        return "";
    DWORD units = GetFullPathNameW(wide.c_str(), 0, NULL, NULL);
    if (units == 0)
        return "";
    std::wstring full(units, L'\0');
    units = GetFullPathNameW(wide.c_str(), units, &full[0], NULL);
    if (units == 0 || units >= full.size())
        return "";
    return utf8_of_wide(full.c_str(), units);
}

OpenEnd host_open_for_reading(const std::string& path, int* fd, FileStatus* status)
{
    *fd = -1;
    *status = FileStatus();
    std::wstring wide = path_of(path);
    if (wide.empty()) {
        last_error_text = "the name is not valid UTF-8";
        return OpenEnd::failed;
    }
    // The reparse point itself, never its target; a directory opens too
    // (backup semantics), so that it is named for what it is.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        note_system_error(GetLastError());
        return OpenEnd::failed;
    }
    BY_HANDLE_FILE_INFORMATION information;
    DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        status->kind = type == FILE_TYPE_PIPE ? FileKind::fifo : FileKind::device;
    } else if (!GetFileInformationByHandle(handle, &information)) {
        note_system_error(GetLastError());
        CloseHandle(handle);
        return OpenEnd::failed;
    } else {
        status->kind = kind_of_attributes(information.dwFileAttributes);
        status->size = (uint64_t)information.nFileSizeHigh << 32 | information.nFileSizeLow;
    }
    if (status->kind != FileKind::regular) {
        CloseHandle(handle);
        return status->kind == FileKind::link ? OpenEnd::is_link : OpenEnd::not_regular;
    }
    // The descriptor owns the handle from here on: _close releases both.
    *fd = _open_osfhandle((intptr_t)handle, _O_RDONLY | _O_BINARY);
    if (*fd < 0) {
        note_runtime_error();
        CloseHandle(handle);
        return OpenEnd::failed;
    }
    return OpenEnd::opened;
}

void host_close(int fd)
{
    _close(fd);
}

void host_binary_descriptor(int fd)
{
    _setmode(fd, _O_BINARY);
}

long long host_read(int fd, char* bytes, size_t length)
{
    int got = _read(fd, bytes, length > INT_MAX ? INT_MAX : (unsigned)length);
    if (got < 0)
        note_runtime_error();
    return got;
}

long long host_read_at(int fd, uint64_t offset, char* bytes, size_t length)
{
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        note_runtime_error();
        return -1;
    }
    OVERLAPPED at;
    memset(&at, 0, sizeof at);
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handle, bytes, length > MAXDWORD ? MAXDWORD : (DWORD)length, &got, &at)) {
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        note_system_error(error);
        return -1;
    }
    return got;
}

long long host_write(int fd, const char* bytes, size_t length)
{
    int put = _write(fd, bytes, length > INT_MAX ? INT_MAX : (unsigned)length);
    if (put < 0)
        note_runtime_error();
    return put;
}

// ---- Who may read a file -----------------------------------------------------------

// The user the process runs as: a copy of its SID, to be released with
// LocalFree; null when the token cannot be read.
static PSID process_user()
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return NULL;
    DWORD bytes = 0;
    GetTokenInformation(token, TokenUser, NULL, 0, &bytes);
    PSID copy = NULL;
    TOKEN_USER* user = bytes > 0 ? (TOKEN_USER*)LocalAlloc(LMEM_FIXED, bytes) : NULL;
    if (user != NULL && GetTokenInformation(token, TokenUser, user, bytes, &bytes)) {
        DWORD sid_bytes = GetLengthSid(user->User.Sid);
        copy = (PSID)LocalAlloc(LMEM_FIXED, sid_bytes);
        if (copy != NULL && !CopySid(sid_bytes, copy, user->User.Sid)) {
            LocalFree(copy);
            copy = NULL;
        }
    }
    if (user != NULL)
        LocalFree(user);
    CloseHandle(token);
    return copy;
}

static std::string sid_text(PSID sid)
{
    wchar_t* text = NULL;
    if (!ConvertSidToStringSidW(sid, &text))
        return "an unreadable SID";
    std::string utf8 = utf8_of_wide(text, wcslen(text));
    LocalFree(text);
    if (IsWellKnownSid(sid, WinWorldSid))
        return "Everyone (" + utf8 + ")";
    if (IsWellKnownSid(sid, WinBuiltinUsersSid))
        return "Users (" + utf8 + ")";
    if (IsWellKnownSid(sid, WinAuthenticatedUserSid))
        return "Authenticated Users (" + utf8 + ")";
    return utf8;
}

// Trustees that may hold a private file: its owner, the user running the
// tool (whose file it is, even where the owner is the Administrators group),
// SYSTEM, the Administrators and OWNER RIGHTS (which stands for the owner).
static bool trusted(PSID sid, PSID owner, PSID user)
{
    return (owner != NULL && EqualSid(sid, owner)) || (user != NULL && EqualSid(sid, user)) ||
           IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

// The rights that let a trustee read the secret, change it or give itself
// access to it.
static const ACCESS_MASK SHARING_RIGHTS = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                          GENERIC_READ | GENERIC_WRITE | GENERIC_ALL |
                                          MAXIMUM_ALLOWED | WRITE_DAC | WRITE_OWNER;

bool host_file_is_private(int fd, std::string* shared)
{
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    PSID owner = NULL;
    PACL access = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (handle == INVALID_HANDLE_VALUE ||
        GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, NULL,
                        &access, NULL, &descriptor) != ERROR_SUCCESS) {
        *shared = "an access list that cannot be read";
        return false;
    }
    bool is_private = true;
    if (access == NULL) {
        // A null access list grants everyone everything.
        *shared = "no access list: everyone may read it";
        is_private = false;
    }
    PSID user = process_user();
    for (DWORD i = 0; is_private && i < access->AceCount; i++) {
        ACE_HEADER* header = NULL;
        if (!GetAce(access, i, (LPVOID*)&header)) {
            *shared = "an access list that cannot be read";
            is_private = false;
            break;
        }
        // An entry only for what is created inside applies to nothing here;
        // a denial takes nothing away from the owner's privacy.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 ||
            header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            *shared = "an access list entry of type " + std::to_string(header->AceType) +
                      ", which may grant others access";
            is_private = false;
            break;
        }
        ACCESS_ALLOWED_ACE* entry = (ACCESS_ALLOWED_ACE*)header;
        PSID trustee = (PSID)&entry->SidStart;
        if ((entry->Mask & SHARING_RIGHTS) != 0 && !trusted(trustee, owner, user)) {
            *shared = "its access list grants " + sid_text(trustee) + " access";
            is_private = false;
        }
    }
    if (user != NULL)
        LocalFree(user);
    LocalFree(descriptor);
    return is_private;
}

std::string host_make_private_advice(const std::string& path)
{
    return "icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%:F\", then remove "
           "any other entry that icacls \"" + path + "\" lists";
}

const char* host_private_file_words()
{
    return "readable by its owner, SYSTEM and Administrators only";
}

// ---- Writing ---------------------------------------------------------------------------

// The private file's security descriptor: a protected access list (nothing
// inherited from the directory) of full access for the user running the
// tool, SYSTEM and the Administrators. The user's SID rather than OWNER
// RIGHTS: a file made by an elevated administrator is owned by the
// Administrators group, and must still be the user's. LocalFree releases it.
static PSECURITY_DESCRIPTOR private_descriptor()
{
    PSID user = process_user();
    if (user == NULL)
        return NULL;
    wchar_t* user_text = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (ConvertSidToStringSidW(user, &user_text)) {
        std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + user_text + L")(A;;FA;;;SY)(A;;FA;;;BA)";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, NULL))
            descriptor = NULL;
        LocalFree(user_text);
    }
    LocalFree(user);
    return descriptor;
}

static bool write_everything(HANDLE handle, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        size_t left = bytes.size() - done;
        DWORD put = 0;
        if (!WriteFile(handle, bytes.data() + done, left > MAXDWORD ? MAXDWORD : (DWORD)left,
                       &put, NULL) ||
            put == 0)
            return false;
        done += put;
    }
    return true;
}

WriteEnd host_write_new_file(const std::string& temporary, const std::string& target,
                             const std::string& bytes, Privacy privacy, Placing placing,
                             Failure* failure)
{
    std::wstring wide_temporary = path_of(temporary);
    std::wstring wide_target = path_of(target);
    if (wide_temporary.empty() || wide_target.empty()) {
        failure->message = "cannot create " + target + ": the name is not valid UTF-8";
        return WriteEnd::failed;
    }
    SECURITY_ATTRIBUTES attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.nLength = sizeof attributes;
    if (privacy == Privacy::owner_only) {
        attributes.lpSecurityDescriptor = private_descriptor();
        if (attributes.lpSecurityDescriptor == NULL) {
            note_system_error(GetLastError());
            failure->message =
                "cannot make the private access list of " + target + ": " + last_error_text;
            return WriteEnd::failed;
        }
    }
    HANDLE handle = CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD error = GetLastError();
    if (attributes.lpSecurityDescriptor != NULL)
        LocalFree(attributes.lpSecurityDescriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return WriteEnd::temporary_exists;
        note_system_error(error);
        failure->message = "cannot create " + temporary + ": " + last_error_text;
        return WriteEnd::failed;
    }
    bool written = write_everything(handle, bytes) && FlushFileBuffers(handle);
    if (!written) {
        note_system_error(GetLastError());
        failure->message = "cannot write " + temporary + ": " + last_error_text;
    }
    CloseHandle(handle);
    if (!written) {
        DeleteFileW(wide_temporary.c_str());
        return WriteEnd::failed;
    }
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never
    // replaced; with it the name changes hands at once. The file keeps the
    // access list it was made with.
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (placing == Placing::replace)
        flags |= MOVEFILE_REPLACE_EXISTING;
    if (MoveFileExW(wide_temporary.c_str(), wide_target.c_str(), flags))
        return WriteEnd::written;
    error = GetLastError();
    DeleteFileW(wide_temporary.c_str());
    note_system_error(error);
    if (placing == Placing::never_replace &&
        (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
        return WriteEnd::target_exists;
    failure->message = (placing == Placing::replace ? "cannot replace " : "cannot create ") +
                       target + ": " + last_error_text;
    return WriteEnd::failed;
}

bool host_remove_file(const std::string& path)
{
    std::wstring wide = path_of(path);
    return !wide.empty() && DeleteFileW(wide.c_str());
}

// ---- The environment -----------------------------------------------------------------

VariableEnd host_environment_variable(const std::string& name, char* value, size_t capacity,
                                      size_t* length)
{
    *length = 0;
    std::wstring wide_name = wide_of(name);
    if (wide_name.empty())
        return VariableEnd::missing;
    // capacity bytes of UTF-8 never take more than capacity UTF-16 units.
    std::vector<wchar_t> wide(capacity + 1, L'\0');
    SetLastError(ERROR_SUCCESS);
    DWORD units = GetEnvironmentVariableW(wide_name.c_str(), wide.data(), (DWORD)wide.size());
    VariableEnd end = VariableEnd::found;
    if (units == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        end = VariableEnd::missing;
    } else if (units >= wide.size()) {
        end = VariableEnd::too_long;
    } else if (units > 0) {
        if (!secret_utf8_into(wide.data(), units, value, capacity, length))
            end = VariableEnd::too_long;
    }
    sodium_memzero(wide.data(), wide.size() * sizeof(wchar_t));
    return end;
}

// ---- The terminal ------------------------------------------------------------------------

// The NUL device is a character device too: only a console answers GetConsoleMode.
static bool is_console(HANDLE handle)
{
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode);
}

bool host_is_terminal(int fd)
{
    return is_console((HANDLE)_get_osfhandle(fd));
}

unsigned host_terminal_width(int fd)
{
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    CONSOLE_SCREEN_BUFFER_INFO information;
    if (!is_console(handle) || !GetConsoleScreenBufferInfo(handle, &information))
        return 0;
    int width = information.srWindow.Right - information.srWindow.Left + 1;
    return width > 0 ? (unsigned)width : 0;
}

static HANDLE open_console(const wchar_t* name)
{
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       NULL, OPEN_EXISTING, 0, NULL);
}

bool host_has_terminal()
{
    HANDLE input = open_console(L"CONIN$");
    bool console = is_console(input);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    return console;
}

static void write_console(HANDLE output, const std::string& text)
{
    std::wstring wide = wide_of(text);
    DWORD written;
    if (!wide.empty())
        WriteConsoleW(output, wide.data(), (DWORD)wide.size(), &written, NULL);
}

void host_tell_terminal(const std::string& text)
{
    HANDLE output = open_console(L"CONOUT$");
    if (output == INVALID_HANDLE_VALUE)
        return;
    write_console(output, text);
    CloseHandle(output);
}

// What the control handler needs to give the console its echo back before
// Ctrl-C ends the process. The handler runs on a thread of its own, while
// the asking thread waits in ReadConsoleW.
static HANDLE asking_console = INVALID_HANDLE_VALUE;
static DWORD echoing_mode;

static BOOL WINAPI restore_echo(DWORD)
{
    if (asking_console != INVALID_HANDLE_VALUE)
        SetConsoleMode(asking_console, echoing_mode);
    // Not handled: the next handler, in the end the default one, ends the process.
    return FALSE;
}

AskEnd host_ask_terminal(const std::string& prompt, char* answer, size_t capacity,
                         size_t* length, Failure* failure)
{
    *length = 0;
    HANDLE input = open_console(L"CONIN$");
    if (!is_console(input)) {
        if (input != INVALID_HANDLE_VALUE)
            CloseHandle(input);
        return AskEnd::no_terminal;
    }
    HANDLE output = open_console(L"CONOUT$");
    GetConsoleMode(input, &echoing_mode);
    asking_console = input;
    SetConsoleCtrlHandler(restore_echo, TRUE);
    AskEnd end = AskEnd::answered;
    DWORD quiet = (echoing_mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT;
    if (!SetConsoleMode(input, quiet)) {
        note_system_error(GetLastError());
        failure->message = "cannot turn off the console's echo: " + last_error_text;
        end = AskEnd::failed;
    } else if (output != INVALID_HANDLE_VALUE) {
        write_console(output, prompt);
    }
    // capacity bytes of UTF-8 never take more than capacity UTF-16 units.
    std::vector<wchar_t> line(capacity + 2, L'\0');
    size_t units = 0;
    bool ended = false;
    while (end != AskEnd::failed && !ended) {
        wchar_t piece[256];
        DWORD got = 0;
        if (!ReadConsoleW(input, piece, sizeof piece / sizeof piece[0], &got, NULL)) {
            note_system_error(GetLastError());
            failure->message = "cannot read the console: " + last_error_text;
            end = AskEnd::failed;
        }
        if (got == 0)
            break;
        for (DWORD i = 0; i < got && !ended; i++) {
            if (piece[i] == L'\n')
                ended = true;
            else if (units < line.size())
                line[units++] = piece[i];
            else
                end = AskEnd::too_long;
        }
        sodium_memzero(piece, sizeof piece);
    }
    SetConsoleMode(input, echoing_mode);
    SetConsoleCtrlHandler(restore_echo, FALSE);
    asking_console = INVALID_HANDLE_VALUE;
    if (output != INVALID_HANDLE_VALUE) {
        // The line end typed was not echoed.
        write_console(output, "\r\n");
        CloseHandle(output);
    }
    CloseHandle(input);
    if (units > 0 && line[units - 1] == L'\r')
        units--;
    if (end == AskEnd::answered && units > capacity)
        end = AskEnd::too_long;
    if (end == AskEnd::answered && units > 0) {
        if (!secret_utf8_into(line.data(), units, answer, capacity, length))
            end = AskEnd::too_long;
    }
    sodium_memzero(line.data(), line.size() * sizeof(wchar_t));
    return end;
}
