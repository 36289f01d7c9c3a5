// Reading small files whole, and writing files so that a failure leaves
// nothing behind: the bytes go to ".NAME.tmp" beside the target, created
// exclusively, are flushed to disk, and only then take the target's name.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

std::string join_path(const std::string& directory, const std::string& name);
// The directory part of path (with its trailing '/', or "") and its last name.
void split_path(const std::string& path, std::string* directory, std::string* name);
// ".NAME.tmp": where NAME is written before it takes its name.
std::string temporary_name(const std::string& name);

// Reads the regular file at path (a link is refused) whole, if it holds at
// most limit bytes. On failure why says what went wrong, in words.
bool read_small_file(const std::string& path, size_t limit, std::string* bytes, std::string* why);

enum class Replace { allowed, never };

// Writes bytes to directory/name with the given mode. With Replace::never an
// existing directory/name is left alone and the call fails. On failure
// nothing new remains and why says what went wrong.
bool write_file_atomically(const std::string& directory, const std::string& name,
                           const std::string& bytes, mode_t mode, Replace replace,
                           std::string* why);
