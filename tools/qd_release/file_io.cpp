#include "tools/qd_release/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

static std::string system_error(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + strerror(errno);
}

bool read_small_file(const std::string& path, size_t limit, std::string* bytes, std::string* why)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? path + " is a symbolic link" : system_error("cannot open", path);
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = path + " is not a regular file";
        close(fd);
        return false;
    }
    if ((unsigned long long)info.st_size > limit) {
        *why = path + " holds " + std::to_string((long long)info.st_size) +
               " bytes, more than " + std::to_string(limit);
        close(fd);
        return false;
    }
    bytes->assign((size_t)info.st_size, '\0');
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t got = read(fd, &(*bytes)[done], bytes->size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *why = got < 0 ? system_error("cannot read", path) : path + " shrank while being read";
            close(fd);
            return false;
        }
        done += (size_t)got;
    }
    close(fd);
    return true;
}

static bool write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += (size_t)put;
    }
    return true;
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
    bool written = fchmod(fd, mode) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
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
