#include "tools/qd_release/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>

std::string join_path(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    if (directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

void split_path(const std::string& path, std::string* directory, std::string* name)
{
    size_t slash = path.rfind('/');
    *directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporary_name(const std::string& name)
{
    return "." + name + ".tmp";
}

std::string absolute_root(const std::string& directory)
{
    std::filesystem::path path(directory);
    if (path.is_relative()) {
        char here[4096];
        if (getcwd(here, sizeof here) == NULL)
            return "";
        path = std::filesystem::path(here) / path;
    }
    std::string root = path.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

static std::string system_error(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + strerror(errno);
}

std::string describe_file_type(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a device";
}

int open_regular_file(const std::string& path, const std::string& name, std::string* why,
                      struct stat* info)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat status;
        // A socket cannot be opened at all (ENXIO): it is named for what it is.
        if (error == ENXIO && lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            *why = name + " is " + describe_file_type(status.st_mode) + ", not a regular file";
        else
            *why = error == ELOOP ? name + " is a symbolic link" : system_error("cannot open", name);
        errno = error;
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        *why = system_error("cannot read the status of", name);
        close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        *why = name + " is " + describe_file_type(status.st_mode) + ", not a regular file";
        close(fd);
        return -1;
    }
    if (info != nullptr)
        *info = status;
    return fd;
}

ReadEnd read_to_end(int fd, char* buffer, size_t capacity, size_t* length)
{
    *length = 0;
    for (;;) {
        char spare;
        bool full = *length == capacity;
        ssize_t got = full ? read(fd, &spare, 1) : read(fd, buffer + *length, capacity - *length);
        if (got < 0 && errno == EINTR)
            continue;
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

bool write_all(int fd, const char* bytes, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t put = write(fd, bytes + done, length - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put == 0)
            errno = EIO;
        if (put <= 0)
            return false;
        done += (size_t)put;
    }
    return true;
}

bool read_small_file(const std::string& path, size_t limit, std::string* bytes, std::string* why)
{
    struct stat info;
    int fd = open_regular_file(path, path, why, &info);
    if (fd < 0)
        return false;
    if ((unsigned long long)info.st_size > limit) {
        *why = path + " holds " + std::to_string((long long)info.st_size) +
               " bytes, more than " + std::to_string(limit);
        close(fd);
        return false;
    }
    // As many bytes as its size said, no more and no fewer: a file that
    // changes while it is read is refused, never taken in part.
    bytes->assign((size_t)info.st_size, '\0');
    size_t length = 0;
    ReadEnd end = read_to_end(fd, &(*bytes)[0], bytes->size(), &length);
    bool whole = end == ReadEnd::whole && length == bytes->size();
    if (end == ReadEnd::failed)
        *why = system_error("cannot read", path);
    else if (!whole)
        *why = path + " changed while being read";
    close(fd);
    return whole;
}

// The new name is durable only once its directory is flushed too.
static void sync_directory(const std::string& directory)
{
    int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool write_file_atomically(const std::string& directory, const std::string& name,
                           const std::string& bytes, mode_t mode, Replace replace,
                           std::string* why)
{
    std::string target = join_path(directory, name);
    std::string temporary = join_path(directory, temporary_name(name));

    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST)
            *why = temporary + " already exists, left by an interrupted run; remove it";
        else
            *why = system_error("cannot create", temporary);
        return false;
    }
    // The mode given to open passes through the umask; the file gets exactly mode.
    bool written = fchmod(fd, mode) == 0 && write_all(fd, bytes.data(), bytes.size()) &&
                   fsync(fd) == 0;
    if (!written)
        *why = system_error("cannot write", temporary);
    if (close(fd) != 0 && written) {
        *why = system_error("cannot write", temporary);
        written = false;
    }
    if (!written) {
        unlink(temporary.c_str());
        return false;
    }

    // link() never replaces an existing name; rename() replaces it atomically.
    bool placed;
    if (replace == Replace::never) {
        placed = link(temporary.c_str(), target.c_str()) == 0;
        if (!placed)
            *why = errno == EEXIST ? target + " already exists; it is never overwritten"
                                   : system_error("cannot create", target);
        unlink(temporary.c_str());
    } else {
        placed = rename(temporary.c_str(), target.c_str()) == 0;
        if (!placed) {
            *why = system_error("cannot replace", target);
            unlink(temporary.c_str());
        }
    }
    if (placed)
        sync_directory(directory);
    return placed;
}
