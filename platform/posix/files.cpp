// CreateFileW for reading what already exists: files, directories (with
// backup semantics) and, with FILE_FLAG_OPEN_REPARSE_POINT, symbolic links
// themselves.
//
// No symbolic link is followed anywhere in the path: every open goes through
// qd_open_without_links. A link before the last component refuses the path,
// and a link as the last component is opened itself with
// FILE_FLAG_OPEN_REPARSE_POINT and refused without it, both with
// ERROR_CANT_RESOLVE_FILENAME. Windows would follow them; here a link that is
// followed by name can be swapped in between two opens of one path, so what
// the caller tested would not be what it then opened. A path is therefore
// refused too when a directory above the installation is a link (a home or
// temporary directory reached through one): such a path must be given in its
// resolved form. The tests make their scratch trees under the canonical path
// of TMPDIR or /tmp, so no link lies above them.
//
// The object is first opened with O_PATH, which reads nothing and never
// blocks, and its type, tested on that descriptor, decides what follows, so
// a FIFO, socket or device is refused before anything could wait on it or
// trigger a side effect. A file opened for reading is then opened again by
// name, without links as well, and must turn out to be the same file (device
// and inode).
//
// Share modes have no POSIX counterpart: a descriptor never keeps another
// process from writing, renaming or deleting a file. They are accepted and
// ignored; holding a release pinned works on Windows only.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/errno_to_error.h"
#include "platform/posix/fault_hook.h"
#include "platform/posix/internal.h"
#include "platform/posix/open_without_links.h"
#include "platform/posix/wide_path_to_utf8.h"

namespace {

// FILE_LIST_DIRECTORY is the bit of FILE_READ_DATA: asked of a file, it asks
// for the file's data.
const DWORD DATA_ACCESS = GENERIC_READ | FILE_LIST_DIRECTORY;
const DWORD SUPPORTED_ACCESS = DATA_ACCESS | FILE_READ_ATTRIBUTES;

HANDLE fail(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

HANDLE fail_closing(int fd, DWORD error)
{
    close(fd);
    return fail(error);
}

// Opens the regular file that object (an O_PATH descriptor, described by
// seen) names for reading, through its name again; -1 with the last error
// set when that fails or reaches another file.
int reopen_for_reading(const char* path, const struct stat* seen)
{
    int fd = qd_open_without_links(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        qd_set_error_for_path(path, errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen->st_dev ||
        st.st_ino != seen->st_ino) {
        // Replaced between the two opens: Windows would have refused the
        // replacement or this open, never mixed the two.
        close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return -1;
    }
    // Reads of a regular file never wait; the flag only kept the open from doing so.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file)
{
    (void)share_mode; // see the top of this file
    if (qd_fault_hit(QD_FAULT_CREATE_FILE))
        return fail(ERROR_ACCESS_DENIED);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING || template_file != nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    // Only opening for reading is provided; nothing in the system creates,
    // writes or hands handles on.
    if (disposition != OPEN_EXISTING || (desired_access & ~SUPPORTED_ACCESS) != 0 ||
        (flags_and_attributes & FILE_FLAG_OVERLAPPED) != 0 ||
        (security != nullptr && security->bInheritHandle))
        return fail(ERROR_NOT_SUPPORTED);

    char utf8[PATH_MAX];
    if (!qd_wide_path_to_utf8(path, utf8, sizeof utf8))
        return INVALID_HANDLE_VALUE;
    int link_itself = (flags_and_attributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    int backup = (flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;

    int object = qd_open_without_links(utf8, O_PATH);
    if (object < 0) {
        qd_set_error_for_path(utf8, errno);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(object, &st) != 0)
        return fail_closing(object, qd_error_from_errno(errno));

    QdHandleRecord record = {};
    record.fd = object;
    if (S_ISLNK(st.st_mode)) {
        if (!link_itself)
            return fail_closing(object, ERROR_CANT_RESOLVE_FILENAME);
        // Only tells a directory link from a file link; nothing is opened
        // through it.
        struct stat target;
        int to_dir = stat(utf8, &target) == 0 && S_ISDIR(target.st_mode);
        // A directory link is a directory on Windows and opens only as one.
        if (to_dir && !backup)
            return fail_closing(object, ERROR_ACCESS_DENIED);
        record.kind = QD_HANDLE_LINK;
        record.flags = to_dir ? QD_HANDLE_LINK_TO_DIR : 0;
    } else if (S_ISDIR(st.st_mode)) {
        if (!backup)
            return fail_closing(object, ERROR_ACCESS_DENIED);
        record.kind = QD_HANDLE_DIRECTORY;
    } else if (S_ISREG(st.st_mode)) {
        record.kind = QD_HANDLE_FILE;
        if ((desired_access & DATA_ACCESS) != 0) {
            int readable = reopen_for_reading(utf8, &st);
            if (readable < 0) {
                close(object);
                return INVALID_HANDLE_VALUE;
            }
            close(object);
            record.fd = readable;
            record.flags = QD_HANDLE_READABLE;
        }
    } else {
        // FIFO, socket or device: never a file of a release.
        return fail_closing(object, ERROR_ACCESS_DENIED);
    }

    HANDLE handle = qd_handle_add(&record);
    if (handle == INVALID_HANDLE_VALUE)
        close(record.fd);
    return handle;
}
