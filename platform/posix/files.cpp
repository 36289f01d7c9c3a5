// Files by name: the opening without links under every open of the layer,
// CreateFileW for reading what already exists (files, directories with
// backup semantics and, with FILE_FLAG_OPEN_REPARSE_POINT, symbolic links
// themselves), what a handle tells of its object, ReadFile,
// GetFileAttributesW and CloseHandle.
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
// A mount point is what a volume mount point is on Windows, a reparse point:
// the root of a mount (a directory or a file, bind mounts included) opened
// with FILE_FLAG_OPEN_REPARSE_POINT, asked for by name or met in a listing
// carries FILE_ATTRIBUTE_REPARSE_POINT, so whoever refuses reparse points
// refuses to cross into another mount. Opened without that flag, it is the
// mounted object, as Windows follows a mount point. The mount's own root
// attribute comes from statx (Linux 5.8). Where statx cannot tell it (an
// older kernel, or a seccomp filter that refuses statx, as some container
// profiles do) an object on another device than the directory holding it
// is taken for a mount's root instead; a bind mount within one file system
// keeps its device number and looks there like any directory or file.
//
// Share modes have no POSIX counterpart: a descriptor never keeps another
// process from writing, renaming or deleting a file. They are accepted and
// ignored; holding a release pinned works on Windows only.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/internal.h"

// ---- The opening without links --------------------------------------------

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

// ---- Attributes and times -------------------------------------------------

DWORD qd_attributes_from_stat(const struct stat* st, int link_to_dir)
{
    DWORD attributes;
    if (S_ISLNK(st->st_mode))
        attributes = FILE_ATTRIBUTE_REPARSE_POINT | (link_to_dir ? FILE_ATTRIBUTE_DIRECTORY : 0u);
    else if (S_ISDIR(st->st_mode))
        attributes = FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(st->st_mode))
        attributes = FILE_ATTRIBUTE_ARCHIVE;
    else
        return FILE_ATTRIBUTE_DEVICE;
    if ((st->st_mode & 0222) == 0 && !S_ISLNK(st->st_mode))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

namespace {

// statx as the fault switch lets it answer.
int statx_call(int dir, const char* name, int flags, struct statx* x)
{
    QdStatxState state = qd_fault_statx_state();
    if (state == QD_STATX_REFUSED) {
        errno = ENOSYS;
        return -1;
    }
    int result = statx(dir, name, flags, STATX_BASIC_STATS, x);
    if (result == 0 && state == QD_STATX_WITHOUT_MOUNT_ROOT)
        x->stx_attributes_mask &= ~(uint64_t)STATX_ATTR_MOUNT_ROOT;
    return result;
}

// The directory ".." of the directory that name in dir describes ("" for
// dir itself): the one that holds it, across a mount's root too, whatever
// its path said ("." or ".." as its last name included).
int stat_parent_of_directory(int dir, const char* name, struct stat* out)
{
    if (name[0] == 0)
        return fstatat(dir, "..", out, 0);
    char up[PATH_MAX];
    size_t length = strlen(name);
    if (length + sizeof "/.." > sizeof up) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(up, name, length);
    memcpy(up + length, "/..", sizeof "/..");
    return fstatat(dir, up, out, 0);
}

// The directory that path, which names no directory (so its last name is a
// name and no separator ends it), names without its last name, opened
// without links like the path itself.
int stat_directory_part(const char* path, struct stat* out)
{
    const char* last = strrchr(path, '/');
    char part[PATH_MAX];
    if (last == nullptr) {
        part[0] = '.';
        part[1] = 0;
    } else {
        size_t length = last == path ? 1 : (size_t)(last - path);
        if (length >= sizeof part) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(part, path, length);
        part[length] = 0;
    }
    int fd = qd_open_without_links(part, O_PATH | O_DIRECTORY);
    if (fd < 0)
        return -1;
    int described = fstat(fd, out);
    close_dir(fd);
    return described;
}

// Where statx does not tell a mount's root: the object st describes is one
// when it lies on another device than the directory that holds it
// (qd_stat_at says which).
int mount_root_by_device(int dir, const char* name, const char* path, const struct stat* st,
                         int* mount_root)
{
    // A link is a reparse point whatever it lies on.
    if (S_ISLNK(st->st_mode))
        return 0;
    struct stat holder;
    int described;
    if (S_ISDIR(st->st_mode))
        described = stat_parent_of_directory(dir, name, &holder);
    else if (path == nullptr)
        described = fstatat(dir, "", &holder, AT_EMPTY_PATH);
    else
        described = stat_directory_part(path, &holder);
    if (described != 0)
        return -1;
    *mount_root = holder.st_dev != st->st_dev;
    return 0;
}

} // namespace

int qd_stat_at(int dir, const char* name, int flags, struct stat* st, int* mount_root,
               const char* path)
{
    *mount_root = 0;
    struct statx x;
    if (statx_call(dir, name, flags, &x) != 0) {
        // A seccomp filter may refuse statx where fstatat is allowed.
        if (errno != ENOSYS && errno != EPERM)
            return -1;
        if (fstatat(dir, name, st, flags) != 0)
            return -1;
        return mount_root_by_device(dir, name, path, st, mount_root);
    }
    memset(st, 0, sizeof *st);
    st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st->st_ino = (ino_t)x.stx_ino;
    st->st_mode = x.stx_mode;
    st->st_nlink = (nlink_t)x.stx_nlink;
    st->st_uid = x.stx_uid;
    st->st_gid = x.stx_gid;
    st->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st->st_size = (off_t)x.stx_size;
    st->st_blksize = (blksize_t)x.stx_blksize;
    st->st_blocks = (blkcnt_t)x.stx_blocks;
    st->st_atim.tv_sec = x.stx_atime.tv_sec;
    st->st_atim.tv_nsec = x.stx_atime.tv_nsec;
    st->st_mtim.tv_sec = x.stx_mtime.tv_sec;
    st->st_mtim.tv_nsec = x.stx_mtime.tv_nsec;
    st->st_ctim.tv_sec = x.stx_ctime.tv_sec;
    st->st_ctim.tv_nsec = x.stx_ctime.tv_nsec;
    if ((x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0)
        return mount_root_by_device(dir, name, path, st, mount_root);
    *mount_root = (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return 0;
}

FILETIME qd_filetime_from_timespec(const struct timespec* t)
{
    // 100-nanosecond intervals since 1601-01-01; 11644473600 seconds lie
    // between that and the Unix epoch.
    int64_t ticks = ((int64_t)t->tv_sec + 11644473600LL) * 10000000LL + t->tv_nsec / 100;
    if (ticks < 0)
        ticks = 0;
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)((uint64_t)ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = (DWORD)((uint64_t)ticks >> 32);
    return ft;
}

// ---- CreateFileW ------------------------------------------------------------
//
// A file asked for its data without backup semantics can only be opened if
// it is a regular file, so it is opened for reading at once: one open
// without links (openat2 with RESOLVE_NO_SYMLINKS, O_RDONLY | O_NONBLOCK |
// O_NOCTTY | O_NOFOLLOW | O_CLOEXEC), then one fstat on that descriptor,
// which refuses and closes anything that is not a regular file. O_NONBLOCK
// keeps the open of a FIFO from waiting for a writer; O_NOCTTY keeps a
// terminal from becoming the process's controlling terminal.
//
// That open reaches a device's driver, where an O_PATH open would not, and
// a driver's open can act (a serial line raises its modem lines, a tape
// drive rewinds when closed). Testing the type first would cost an O_PATH
// open, an fstat and a close on every file, for a case that needs a device
// node inside the vendor's installation directories: only a privileged
// process can make one (unprivileged user namespaces and the mounts they
// make allow no device nodes), and opening it asks no more of the device
// than the user could by opening the node directly. A FIFO opened this way
// lets a writer waiting in its own open go on, and nothing more.
//
// Directories (backup semantics), handles for attributes alone and links
// opened themselves take the O_PATH way: the object is opened with O_PATH,
// which reads nothing and never blocks, its type, tested on that descriptor,
// decides what follows, and a regular file opened for reading is opened
// again by name, without links as well, and must turn out to be the same
// file (device and inode). A failed open for reading takes that way too,
// unless the path is missing or holds a link that is not to be opened
// itself, so that a link opened itself, a socket, a device whose driver
// refuses the open and a file the user may not read get their answers from
// one place.
//
// O_NONBLOCK stays set on a file's descriptor: it has no effect on reads of
// a regular file (open(2)), which wait for the disk whatever the flag, and
// mandatory locks, which once made such a read fail with EAGAIN instead, are
// gone from Linux. Clearing it would cost two fcntl calls for nothing; were
// a read ever to fail with EAGAIN, ReadFile would fail and the file be
// refused, never passed.

namespace {

// FILE_LIST_DIRECTORY is the bit of FILE_READ_DATA: asked of a file, it asks
// for the file's data.
const DWORD DATA_ACCESS = GENERIC_READ | FILE_LIST_DIRECTORY;
const DWORD SUPPORTED_ACCESS = DATA_ACCESS | FILE_READ_ATTRIBUTES;
const int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY;

HANDLE fail_closing(int fd, DWORD error)
{
    close(fd);
    return qd_fail(error, INVALID_HANDLE_VALUE);
}

// The flags of a handle opened on an object that is the root of a mount
// (mount_root): a mount point where the caller opens reparse points
// themselves (link_itself), else none.
uint8_t mount_flags(int mount_root, int link_itself)
{
    return mount_root && link_itself ? QD_HANDLE_MOUNT_POINT : 0;
}

// The handle of a regular file open for reading on fd, whose size is size,
// or INVALID_HANDLE_VALUE with fd closed when the table is full.
HANDLE add_readable_file(int fd, off_t size, uint8_t flags)
{
    QdHandleRecord record = {};
    record.kind = QD_HANDLE_FILE;
    record.flags = (uint8_t)(QD_HANDLE_READABLE | flags);
    record.fd = fd;
    record.number = size;
    HANDLE handle = qd_handle_add(&record);
    if (handle == INVALID_HANDLE_VALUE)
        close(fd);
    return handle;
}

// Opens the regular file that object (an O_PATH descriptor, described by
// seen) names for reading, through its name again; -1 with the last error
// set when that fails or reaches another file.
int reopen_for_reading(const char* path, const struct stat* seen)
{
    int fd = qd_open_without_links(path, READ_FLAGS);
    if (fd < 0)
        return qd_fail(qd_path_error(path, errno), -1);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen->st_dev ||
        st.st_ino != seen->st_ino) {
        // Replaced between the two opens: Windows would have refused the
        // replacement or this open, never mixed the two.
        close(fd);
        return qd_fail(ERROR_SHARING_VIOLATION, -1);
    }
    return fd;
}

// The O_PATH way (see above).
HANDLE open_by_type(const char* utf8, DWORD desired_access, int link_itself, int backup)
{
    int object = qd_open_without_links(utf8, O_PATH);
    if (object < 0)
        return qd_fail(qd_path_error(utf8, errno), INVALID_HANDLE_VALUE);
    struct stat st;
    int mount_root = 0;
    if (qd_stat_at(object, "", AT_EMPTY_PATH, &st, &mount_root, utf8) != 0)
        return fail_closing(object, qd_error_from_errno(errno));

    QdHandleRecord record = {};
    record.fd = object;
    record.flags = mount_flags(mount_root, link_itself);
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
        if ((desired_access & DATA_ACCESS) != 0) {
            int readable = reopen_for_reading(utf8, &st);
            close(object);
            if (readable < 0)
                return INVALID_HANDLE_VALUE;
            return add_readable_file(readable, st.st_size, record.flags);
        }
        record.kind = QD_HANDLE_FILE;
    } else {
        // FIFO, socket or device: never a file of a release.
        return fail_closing(object, ERROR_ACCESS_DENIED);
    }

    HANDLE handle = qd_handle_add(&record);
    if (handle == INVALID_HANDLE_VALUE)
        close(record.fd);
    return handle;
}

} // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file)
{
    (void)share_mode; // see the top of this file
    if (qd_fault_hit_path(QD_FAULT_CREATE_FILE, path))
        return qd_fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING || template_file != nullptr)
        return qd_fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // Only opening for reading is provided; nothing in the system creates,
    // writes or hands handles on.
    if (disposition != OPEN_EXISTING || (desired_access & ~SUPPORTED_ACCESS) != 0 ||
        (flags_and_attributes & FILE_FLAG_OVERLAPPED) != 0 ||
        (security != nullptr && security->bInheritHandle))
        return qd_fail(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);

    char utf8[PATH_MAX];
    if (!qd_wide_path_to_utf8(path, utf8, sizeof utf8))
        return INVALID_HANDLE_VALUE;
    int link_itself = (flags_and_attributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    int backup = (flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    if ((desired_access & DATA_ACCESS) == 0 || backup)
        return open_by_type(utf8, desired_access, link_itself, backup);

    int fd = qd_open_without_links(utf8, READ_FLAGS);
    if (fd >= 0) {
        struct stat st;
        int mount_root = 0;
        if (qd_stat_at(fd, "", AT_EMPTY_PATH, &st, &mount_root, utf8) != 0)
            return fail_closing(fd, qd_error_from_errno(errno));
        // A directory without backup semantics, a FIFO or a device: never a
        // file of a release.
        if (!S_ISREG(st.st_mode))
            return fail_closing(fd, ERROR_ACCESS_DENIED);
        return add_readable_file(fd, st.st_size, mount_flags(mount_root, link_itself));
    }
    int e = errno;
    if (e == ENOENT || e == ENOTDIR || (e == ELOOP && !link_itself))
        return qd_fail(qd_path_error(utf8, e), INVALID_HANDLE_VALUE);
    return open_by_type(utf8, desired_access, link_itself, backup);
}

// ---- What a handle tells --------------------------------------------------
//
// fstat works on O_PATH descriptors too, and on a link opened itself it
// describes the link.

namespace {

// The common start of the calls: the output pointer, the handle and fstat,
// and the handle's attributes; 0 with the last error set when any of them
// fails.
int stat_handle(HANDLE file, const void* out, struct stat* st, DWORD* attributes)
{
    if (out == nullptr)
        return qd_fail(ERROR_INVALID_PARAMETER);
    QdHandleRecord* record = qd_handle_find(file, QD_KINDS_OPENED_BY_NAME);
    if (record == nullptr)
        return 0;
    if (fstat(record->fd, st) != 0)
        return qd_fail(qd_error_from_errno(errno));
    *attributes = qd_attributes_from_stat(st, (record->flags & QD_HANDLE_LINK_TO_DIR) != 0);
    if ((record->flags & QD_HANDLE_MOUNT_POINT) != 0)
        *attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return 1;
}

} // namespace

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    struct stat st;
    DWORD attributes = 0;
    if (!stat_handle(file, info, &st, &attributes))
        return FALSE;
    uint64_t size = S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
    uint64_t index = (uint64_t)st.st_ino;
    info->dwFileAttributes = attributes;
    // Linux keeps no creation time here; the change time stands in for it.
    info->ftCreationTime = qd_filetime_from_timespec(&st.st_ctim);
    info->ftLastAccessTime = qd_filetime_from_timespec(&st.st_atim);
    info->ftLastWriteTime = qd_filetime_from_timespec(&st.st_mtim);
    info->dwVolumeSerialNumber = (DWORD)st.st_dev;
    info->nFileSizeHigh = (DWORD)(size >> 32);
    info->nFileSizeLow = (DWORD)(size & 0xFFFFFFFFu);
    info->nNumberOfLinks = (DWORD)st.st_nlink;
    info->nFileIndexHigh = (DWORD)(index >> 32);
    info->nFileIndexLow = (DWORD)(index & 0xFFFFFFFFu);
    return TRUE;
}

static LARGE_INTEGER large_integer_from_filetime(FILETIME t)
{
    LARGE_INTEGER value;
    value.QuadPart = (LONGLONG)(((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime);
    return value;
}

BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                  LPVOID info, DWORD info_bytes)
{
    struct stat st;
    DWORD attributes = 0;
    if (qd_fault_hit(QD_FAULT_GET_FILE_INFORMATION))
        return qd_fail(ERROR_GEN_FAILURE);
    if (!stat_handle(file, info, &st, &attributes))
        return FALSE;
    if (info_class == FileBasicInfo) {
        if (info_bytes < sizeof(FILE_BASIC_INFO))
            return qd_fail(ERROR_BAD_LENGTH);
        FILE_BASIC_INFO* basic = (FILE_BASIC_INFO*)info;
        basic->CreationTime = large_integer_from_filetime(qd_filetime_from_timespec(&st.st_ctim));
        basic->LastAccessTime =
            large_integer_from_filetime(qd_filetime_from_timespec(&st.st_atim));
        basic->LastWriteTime = large_integer_from_filetime(qd_filetime_from_timespec(&st.st_mtim));
        basic->ChangeTime = basic->CreationTime;
        basic->FileAttributes = attributes;
        return TRUE;
    }
    if (info_class != FileAttributeTagInfo || qd_fault_attribute_tag_class_missing())
        return qd_fail(ERROR_INVALID_PARAMETER);
    if (info_bytes < sizeof(FILE_ATTRIBUTE_TAG_INFO))
        return qd_fail(ERROR_BAD_LENGTH);
    FILE_ATTRIBUTE_TAG_INFO* tag_info = (FILE_ATTRIBUTE_TAG_INFO*)info;
    tag_info->FileAttributes = attributes;
    if (S_ISLNK(st.st_mode))
        tag_info->ReparseTag = IO_REPARSE_TAG_SYMLINK;
    else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        tag_info->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    else
        tag_info->ReparseTag = 0;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
    struct stat st;
    DWORD attributes = 0;
    if (qd_fault_hit(QD_FAULT_GET_FILE_SIZE))
        return qd_fail(ERROR_GEN_FAILURE);
    if (!stat_handle(file, size, &st, &attributes))
        return FALSE;
    size->QuadPart = S_ISREG(st.st_mode) ? (LONGLONG)st.st_size : 0;
    return TRUE;
}

// ---- ReadFile -------------------------------------------------------------

// Synchronous: like Windows on a disk file, it returns fewer bytes than asked
// only at the end of the file, and 0 bytes (successfully) there.
//
// A read(2) that returns less than asked ends the call once the reads have
// covered the size the file had when it was opened: that is the end of the
// file, and reading on would only add a read of 0 bytes to the caller's own.
// Before that a short read is no end (a file system may return less, one
// read(2) takes at most 0x7ffff000 bytes, the file may have shrunk), so the
// call reads on until the count is met or a read returns 0. A file that grew
// after the open ends where a short read finds its end.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped)
{
    int fail = qd_fault_hit(QD_FAULT_READ_FILE);
    int short_read = qd_fault_hit(QD_FAULT_READ_FILE_SHORT);
    if (read != nullptr)
        *read = 0;
    if (fail)
        return qd_fail(ERROR_READ_FAULT);
    if (overlapped != nullptr || read == nullptr || (buffer == nullptr && to_read != 0))
        return qd_fail(ERROR_INVALID_PARAMETER);
    QdHandleRecord* record = qd_handle_find(file, QD_KINDS_OPENED_BY_NAME);
    if (record == nullptr)
        return FALSE;
    if (record->kind != QD_HANDLE_FILE || (record->flags & QD_HANDLE_READABLE) == 0)
        return qd_fail(ERROR_ACCESS_DENIED);
    DWORD wanted = short_read ? to_read / 2 : to_read;
    DWORD done = 0;
    while (done < wanted) {
        ssize_t n = ::read(record->fd, (char*)buffer + done, wanted - done);
        qd_fault_note_read();
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *read = done;
            return qd_fail(qd_error_from_errno(errno));
        }
        if (n == 0)
            break;
        done += (DWORD)n;
        record->number -= n;
        if (done < wanted && record->number <= 0)
            break;
    }
    *read = done;
    return TRUE;
}

// ---- GetFileAttributesW ---------------------------------------------------

// Describes the named object itself: a symbolic link or a mount point is
// reported as the reparse point it is, never as its target.
DWORD GetFileAttributesW(LPCWSTR path)
{
    if (qd_fault_hit_path(QD_FAULT_GET_FILE_ATTRIBUTES, path))
        return qd_fail(ERROR_ACCESS_DENIED, INVALID_FILE_ATTRIBUTES);
    char utf8[PATH_MAX];
    if (!qd_wide_path_to_utf8(path, utf8, sizeof utf8))
        return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    int mount_root = 0;
    if (qd_stat_at(AT_FDCWD, utf8, AT_SYMLINK_NOFOLLOW, &st, &mount_root, utf8) != 0)
        return qd_fail(qd_path_error(utf8, errno), INVALID_FILE_ATTRIBUTES);
    struct stat target;
    int to_dir = S_ISLNK(st.st_mode) && stat(utf8, &target) == 0 && S_ISDIR(target.st_mode);
    return qd_attributes_from_stat(&st, to_dir) | (mount_root ? FILE_ATTRIBUTE_REPARSE_POINT : 0u);
}

// ---- CloseHandle ----------------------------------------------------------

// Every handle but a listing's, which only FindClose ends, as on Windows.
BOOL CloseHandle(HANDLE object)
{
    qd_fault_note_call("CloseHandle", nullptr);
    QdHandleRecord record;
    if (!qd_handle_remove(object, ~QD_KIND(QD_HANDLE_FIND), &record))
        return FALSE;
    qd_handle_release_resources(&record);
    return TRUE;
}
