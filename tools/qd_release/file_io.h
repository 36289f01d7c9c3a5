// The tool's file I/O: paths, opening a file by name, reading to the end and
// writing everything, and writing files so that a failure leaves nothing
// behind: the bytes go to ".NAME.tmp" beside the target, created
// exclusively, are flushed to disk, and only then take the target's name.
#pragma once

#include <stddef.h>

#include <string>

#include "tools/qd_release/host.h"

// Fills the failure with message and returns false, so that a step ends
// where it finds its problem.
inline bool failed(Failure* failure, const std::string& message)
{
    failure->message = message;
    return false;
}

std::string join_path(const std::string& directory, const std::string& name);
// The directory part of path (with its trailing separator, or "") and its
// last name; the separators are the host's (host_is_separator).
void split_path(const std::string& path, std::string* directory, std::string* name);
// ".NAME.tmp": where NAME is written before it takes its name.
std::string temporary_name(const std::string& name);
// directory as an absolute path without a trailing '/' (the root as the
// verification takes it); "" when the working directory cannot be read.
std::string absolute_root(const std::string& directory);

// Every file the tool reads by name is opened here: read-only, not through a
// link at its end, and without waiting, since opening or reading a FIFO or a
// device could block for ever; then it must be a regular file. The
// descriptor (host_close releases it), with the file's status in *info when
// info is not null; or -1, with the failure naming it by name ("vendor.key",
// "it") and saying what it is instead, and *end saying why when end is not
// null.
int open_regular_file(const std::string& path, const std::string& name, Failure* failure,
                      FileStatus* info = nullptr, OpenEnd* end = nullptr);

enum class ReadEnd { whole, too_long, failed };
// Reads fd to its end into buffer, at most capacity bytes, *length of them.
// too_long when a byte more follows (it is read, wiped and never kept);
// failed, with host_error_text() saying why, when a read fails.
ReadEnd read_to_end(int fd, char* buffer, size_t capacity, size_t* length);

// Reads the regular file at path whole, if it holds at most limit bytes.
bool read_small_file(const std::string& path, size_t limit, std::string* bytes, Failure* failure);

// Writes bytes to directory/name, private to its owner or readable by
// everyone (host.h says what either is on each system). With
// Placing::never_replace an existing directory/name is left alone and the
// call fails. On failure nothing new remains.
bool write_file_atomically(const std::string& directory, const std::string& name,
                           const std::string& bytes, Privacy privacy, Placing placing,
                           Failure* failure);
