// The tool's host: what qd-release needs of the operating system beyond the
// Win32 subset that the deliverables' layer (platform/platform.h) gives, in
// one place with a POSIX side (host_posix.cpp) and a Windows side
// (host_win.cpp). The rest of the tool reaches the system through here or
// through that layer, never directly.
//
// Every path and every text here is UTF-8. Descriptors are the C runtime's
// (on Windows: msvcrt's, each over a handle), always in binary mode.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/qd_release/failure.h"

// ---- Start -------------------------------------------------------------------

// The start of main: puts the standard streams into binary mode (Windows)
// and returns the words after the program's name as UTF-8. On Windows they
// are split from the UTF-16 command line (GetCommandLineW), since the ANSI
// argv has lost whatever the code page cannot show.
std::vector<std::string> host_start(int argc, char** argv);

// ---- Errors --------------------------------------------------------------------

// The reason the host call that just failed gave, in words ("No such file
// or directory", "Access is denied.").
std::string host_error_text();

// ---- Entries and files -----------------------------------------------------------

enum class FileKind { missing, regular, directory, link, fifo, socket, device };

struct FileStatus {
    FileKind kind = FileKind::missing;
    uint64_t size = 0; // of a regular file
};

// Whether c separates the segments of a path given on the command line:
// '/' everywhere, and '\' on Windows too.
bool host_is_separator(char c);
// The entry at path itself, a link not followed; FileKind::missing when
// there is none (or it cannot be looked at).
FileStatus host_entry_status(const std::string& path);
// path as an absolute path, without "." and ".." segments; "" when it cannot be made.
std::string host_absolute_path(const std::string& path);

enum class OpenEnd { opened, is_link, not_regular, failed };
// Opens path for reading: read-only, a link at its end not followed, never
// waiting (a FIFO or a device could block for ever); only a regular file is
// kept open. opened: *fd and *status are set. is_link / not_regular:
// status->kind says what it is instead. failed: host_error_text() says why.
OpenEnd host_open_for_reading(const std::string& path, int* fd, FileStatus* status);
void host_close(int fd);
// Puts fd into binary mode (Windows; nothing to do on POSIX): a descriptor
// handed over by number (--key-fd) must not have CR LF made into LF.
void host_binary_descriptor(int fd);

// Reads at most length bytes from fd: how many, 0 at the end, -1 on failure.
long long host_read(int fd, char* bytes, size_t length);
// Reads at most length bytes at offset, not moving any position the caller relies on.
long long host_read_at(int fd, uint64_t offset, char* bytes, size_t length);
// Writes at most length bytes to fd: how many, -1 on failure.
long long host_write(int fd, const char* bytes, size_t length);

// Whether others than the file's owner may read or write the open file fd.
// When they may, *shared says what lets them, for a message: "mode 0644" on
// POSIX; on Windows the trustee the file's access list grants, "Everyone
// (S-1-1-0)". A file whose access cannot be read counts as shared.
bool host_file_is_private(int fd, std::string* shared);
// How the owner makes path private, for the message that refuses it.
std::string host_make_private_advice(const std::string& path);

enum class Privacy { owner_only, shared };
enum class Placing { replace, never_replace };
// Writes bytes to the new file temporary, which must not exist yet,
// flushed to the disk, then gives it the name target (in the same
// directory): with Placing::replace over an existing target atomically;
// with Placing::never_replace only if target does not exist. A private file
// may be read and written by its owner alone (POSIX: mode 0600; Windows: an
// access list of the user, SYSTEM and Administrators only, inheriting
// nothing); a shared one is readable by everyone (POSIX: mode 0644; Windows:
// the directory's inherited access). On failure nothing new remains and,
// when failed, the failure says what went wrong, naming the file.
enum class WriteEnd { written, temporary_exists, target_exists, failed };
WriteEnd host_write_new_file(const std::string& temporary, const std::string& target,
                             const std::string& bytes, Privacy privacy, Placing placing,
                             Failure* failure);
bool host_remove_file(const std::string& path);

// ---- The environment -------------------------------------------------------------

enum class VariableEnd { found, missing, too_long };
// The value of the environment variable name, as UTF-8 (on Windows read as
// UTF-16: the ANSI environment has lost what the code page cannot show), in
// value, at most capacity bytes; *length of them. Nothing else keeps a copy.
VariableEnd host_environment_variable(const std::string& name, char* value, size_t capacity,
                                      size_t* length);

// ---- The terminal ------------------------------------------------------------------

// fd is a standard descriptor (0, 1, 2); a console counts as a terminal.
bool host_is_terminal(int fd);
// The width in columns of the terminal on the standard descriptor fd; 0 when
// it is none or does not say.
unsigned host_terminal_width(int fd);
// Whether the process has a terminal (a console) to ask.
bool host_has_terminal();
// Shows text on the terminal, if there is one.
void host_tell_terminal(const std::string& text);

enum class AskEnd { answered, too_long, no_terminal, failed };
// Shows prompt on the terminal with its echo off and reads one line, as
// UTF-8, without its line end, into answer (at most capacity bytes; a longer
// line is read to its end, wiped and refused); the echo comes back however
// this ends, an interrupt (Ctrl-C) included, which then ends the process.
// failed: the failure says why.
AskEnd host_ask_terminal(const std::string& prompt, char* answer, size_t capacity,
                         size_t* length, Failure* failure);

// How keygen's message names a private file's access: "mode 0600" on POSIX.
const char* host_private_file_words();
