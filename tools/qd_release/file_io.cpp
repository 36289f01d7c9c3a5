/*
 * Builds the tool's path handling and whole-file reads and writes on the calls of host.h. A small
 * file is opened by open_regular_file, held against the caller's limit, drained by read_to_end and
 * closed; for a new file the two names are made here and host_write_new_file does the writing.
 * Failures become a message in Failure, and where the reason comes from host_error_text the
 * message must be built before another host call can change it.
 */
#include "tools/qd_release/file_io.h"

#include <sodium.h>

std::string join_path(const std::string& directory, const std::string& name)
{
    // An empty directory must not gain a separator, or "a.key" would become "/a.key" in the root.
    // "keys" and "keys/" both give "keys/a.key".
    if (directory.empty())
        return name;
    if (host_is_separator(directory.back()))
        return directory + name;
    return directory + "/" + name;
}

void split_path(const std::string& path, std::string* directory, std::string* name)
{
    // Scans back to just after the last separator: "keys/a.key" stops at 5 and splits into "keys/"
    // and "a.key". Without a separator the directory is empty, which join_path accepts.
    size_t at = path.size();
    while (at > 0 && !host_is_separator(path[at - 1]))
        at--;
    *directory = path.substr(0, at);
    *name = path.substr(at);
}

std::string temporary_name(const std::string& name)
{
    return "." + name + ".tmp";
}

std::string absolute_root(const std::string& directory)
{
    // An empty result passes through: the size test ends the loop before back() or root[size - 2]
    // is evaluated.
    std::string root = host_absolute_path(directory);
    // The root itself keeps its separator ("/", "C:\").
    while (root.size() > 1 && host_is_separator(root.back()) && root[root.size() - 2] != ':')
        root.pop_back();
    return root;
}

static std::string system_error(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + host_error_text();
}

// What the entry is instead of a regular file.
static std::string describe_file_kind(FileKind kind)
{
    switch (kind) {
    case FileKind::regular:
        return "a regular file";
    case FileKind::directory:
        return "a directory";
    case FileKind::link:
        return "a symbolic link";
    case FileKind::fifo:
        return "a FIFO";
    case FileKind::socket:
        return "a socket";
    case FileKind::device:
        return "a device";
    case FileKind::missing:
        break;
    }
    return "missing";
}

int open_regular_file(const std::string& path, const std::string& name, Failure* failure,
                      FileStatus* info, OpenEnd* end)
{
    int fd = -1;
    FileStatus status;
    OpenEnd opened = host_open_for_reading(path, &fd, &status);
    if (end != nullptr)
        *end = opened;
    if (opened == OpenEnd::is_link)
        failure->message = name + " is a symbolic link";
    else if (opened == OpenEnd::not_regular)
        failure->message = name + " is " + describe_file_kind(status.kind) + ", not a regular file";
    else if (opened == OpenEnd::failed)
        failure->message = system_error("cannot open", name);
    if (opened != OpenEnd::opened)
        return -1;
    if (info != nullptr)
        *info = status;
    return fd;
}

ReadEnd read_to_end(int fd, char* buffer, size_t capacity, size_t* length)
{
    *length = 0;
    for (;;) {
        char spare;
        // A full buffer does not prove the end, and a read of 0 bytes would look like it, so one
        // more byte is asked for. With capacity 4, a file of 4 bytes gets 0 here and is whole; one
        // of 5 gets 1 and is too_long.
        bool full = *length == capacity;
        long long got = full ? host_read(fd, &spare, 1)
                             : host_read(fd, buffer + *length, capacity - *length);
        if (got < 0)
            return ReadEnd::failed;
        if (got == 0)
            return ReadEnd::whole;
        if (full) {
            sodium_memzero(&spare, 1);
            return ReadEnd::too_long;
        }
        *length += (size_t)got;
    }
}

bool read_small_file(const std::string& path, size_t limit, std::string* bytes, Failure* failure)
{
    FileStatus info;
    int fd = open_regular_file(path, path, failure, &info);
    if (fd < 0)
        return false;
    if (info.size > limit) {
        failure->message = path + " holds " + std::to_string(info.size) + " bytes, more than " +
                           std::to_string(limit);
        host_close(fd);
        return false;
    }
    // As many bytes as its size said, no more and no fewer: a file that
    // changes while it is read is refused, never taken in part.
    bytes->assign((size_t)info.size, '\0');
    size_t length = 0;
    ReadEnd end = read_to_end(fd, &(*bytes)[0], bytes->size(), &length);
    // A file that shrank ends as whole but with a smaller length; one that grew ends as too_long.
    bool whole = end == ReadEnd::whole && length == bytes->size();
    if (end == ReadEnd::failed)
        failure->message = system_error("cannot read", path);
    else if (!whole)
        failure->message = path + " changed while being read";
    // Closed only after the message is built, since closing may change the error that system_error
    // reports.
    host_close(fd);
    return whole;
}

bool write_file_atomically(const std::string& directory, const std::string& name,
                           const std::string& bytes, Privacy privacy, Placing placing,
                           Failure* failure)
{
    std::string target = join_path(directory, name);
    std::string temporary = join_path(directory, temporary_name(name));
    WriteEnd end = host_write_new_file(temporary, target, bytes, privacy, placing, failure);
    // These two outcomes get their wording here; for WriteEnd::failed the host's own message
    // stands.
    if (end == WriteEnd::temporary_exists)
        failure->message = temporary + " already exists, left by an interrupted run; remove it";
    else if (end == WriteEnd::target_exists)
        failure->message = target + " already exists; it is never overwritten";
    return end == WriteEnd::written;
}
