#include "platform/posix/open_without_links.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/fault_hook.h"

namespace {

const int COMPONENT_FLAGS = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// glibc 2.36 has no wrapper for openat2.
int open_resolving_no_links(const char* path, int flags)
{
    if (qd_fault_openat2_missing()) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = (uint64_t)(unsigned)flags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return (int)syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
}

void close_dir(int dir)
{
    if (dir != AT_FDCWD) {
        int saved = errno;
        close(dir);
        errno = saved;
    }
}

// The component that starts at path into name (NAME_MAX + 1 bytes); "." for
// none (the path is "/" or ends in a separator). The end of the component is
// returned; 0 (errno ENAMETOOLONG) when it does not fit.
const char* take_component(const char* path, char* name)
{
    const char* end = path;
    while (*end != 0 && *end != '/')
        end++;
    size_t length = (size_t)(end - path);
    if (length > NAME_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (length == 0) {
        name[0] = '.';
        name[1] = 0;
    } else {
        memcpy(name, path, length);
        name[length] = 0;
    }
    return end;
}

// The descriptor of directory name in dir, which must be a real directory;
// -1 with errno ELOOP for a link, ENOTDIR for anything else. dir is closed
// either way.
int enter(int dir, const char* name)
{
    int next = openat(dir, name, COMPONENT_FLAGS);
    int error = 0;
    struct stat st;
    if (next < 0 || fstat(next, &st) != 0)
        error = errno;
    else if (S_ISLNK(st.st_mode))
        error = ELOOP;
    else if (!S_ISDIR(st.st_mode))
        error = ENOTDIR;
    close_dir(dir);
    if (error == 0)
        return next;
    if (next >= 0)
        close(next);
    errno = error;
    return -1;
}

int open_walking(const char* path, int flags)
{
    int dir = AT_FDCWD;
    if (path[0] == '/') {
        dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return -1;
    }
    const char* at = path;
    for (;;) {
        while (*at == '/')
            at++;
        char name[NAME_MAX + 1];
        const char* end = take_component(at, name);
        if (end == nullptr) {
            close_dir(dir);
            return -1;
        }
        if (*end == 0) {
            // The last component, opened with the caller's flags.
            int fd = openat(dir, name, flags);
            close_dir(dir);
            return fd;
        }
        // A component with a separator after it, even a trailing one, must
        // be a directory.
        dir = enter(dir, name);
        if (dir < 0)
            return -1;
        at = end;
    }
}

} // namespace

int qd_open_without_links(const char* path, int flags)
{
    flags |= O_NOFOLLOW | O_CLOEXEC;
    int fd = open_resolving_no_links(path, flags);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return fd;
    return open_walking(path, flags);
}
