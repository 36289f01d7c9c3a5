// The tool's host on POSIX (host.h).
#include "tools/qd_release/host.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

std::vector<std::string> host_start(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::string host_error_text()
{
    // Reads errno, so it must be called before any other call that may set it.
    return strerror(errno);
}

bool host_is_separator(char c)
{
    return c == '/';
}

static FileKind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::regular;
    if (S_ISDIR(mode))
        return FileKind::directory;
    if (S_ISLNK(mode))
        return FileKind::link;
    if (S_ISFIFO(mode))
        return FileKind::fifo;
    if (S_ISSOCK(mode))
        return FileKind::socket;
    // What is left after the tests above is a character or block device.
    return FileKind::device;
}

FileStatus host_entry_status(const std::string& path)
{
    FileStatus status;
    struct stat info;
    // lstat looks at a link itself. When it fails, the defaults stand: missing, size 0.
    if (lstat(path.c_str(), &info) != 0)
        return status;
    status.kind = kind_of_mode(info.st_mode);
    status.size = S_ISREG(info.st_mode) ? (uint64_t)info.st_size : 0;
    return status;
}

std::string host_absolute_path(const std::string& path)
{
    // An empty path gives the working directory with a trailing slash. A working directory too
    // long for the buffer makes getcwd fail, and the result is "".
    std::filesystem::path absolute(path);
    if (absolute.is_relative()) {
        char here[4096];
        if (getcwd(here, sizeof here) == NULL)
            return "";
        absolute = std::filesystem::path(here) / absolute;
    }
    // Works on the text alone: "/a/b/../c" becomes "/a/c" even when b is a link to somewhere else.
    return absolute.lexically_normal().string();
}

// O_NOFOLLOW makes a link at the end fail with ELOOP, and O_NONBLOCK lets the open of a FIFO
// return without a writer. What was opened is then judged by its descriptor.
OpenEnd host_open_for_reading(const std::string& path, int* fd, FileStatus* status)
{
    *fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) {
        // host_entry_status may change errno, which decides the outcome below and is what
        // host_error_text will report.
        int error = errno;
        // A socket cannot be opened at all (ENXIO): it is named for what it is.
        *status = host_entry_status(path);
        errno = error;
        if (error == ELOOP)
            return OpenEnd::is_link;
        // The entry is looked up after the open failed and may have changed since. If it is now
        // missing or regular, calling it "not regular" would contradict its kind, so the plain
        // error is reported.
        if (error == ENXIO && status->kind != FileKind::missing &&
            status->kind != FileKind::regular)
            return OpenEnd::not_regular;
        return OpenEnd::failed;
    }
    struct stat info;
    // Asks the descriptor, not the path, so the status belongs to the file that was opened even if
    // the name has since been given to another.
    if (fstat(*fd, &info) != 0) {
        int error = errno;
        close(*fd);
        errno = error;
        return OpenEnd::failed;
    }
    status->kind = kind_of_mode(info.st_mode);
    status->size = (uint64_t)info.st_size;
    if (status->kind != FileKind::regular) {
        close(*fd);
        *fd = -1;
        return OpenEnd::not_regular;
    }
    return OpenEnd::opened;
}

void host_close(int fd)
{
    close(fd);
}

void host_binary_descriptor(int)
{
}

// A call that a signal interrupted before it moved any byte is made again.
template <typename Transfer> static long long uninterrupted(Transfer transfer)
{
    // Only an interrupted call is repeated. A short count goes back as it is, so a caller that
    // needs all the bytes must loop, as write_everything does.
    ssize_t moved;
    do
        moved = transfer();
    while (moved < 0 && errno == EINTR);
    return moved;
}

long long host_read(int fd, char* bytes, size_t length)
{
    return uninterrupted([&] { return read(fd, bytes, length); });
}

long long host_read_at(int fd, uint64_t offset, char* bytes, size_t length)
{
    return uninterrupted([&] { return pread(fd, bytes, length, (off_t)offset); });
}

long long host_write(int fd, const char* bytes, size_t length)
{
    return uninterrupted([&] { return write(fd, bytes, length); });
}

bool host_file_is_private(int fd, std::string* shared)
{
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *shared = "a mode that cannot be read";
        return false;
    }
    // 077 covers the group's and the others' bits: 0600 leaves 0 and is private, 0640 leaves 040
    // and is shared.
    if ((info.st_mode & 077) == 0)
        return true;
    char mode[16];
    // 07777 drops the file type but keeps the set-ID and sticky bits: 0100644 is shown as "mode
    // 0644".
    snprintf(mode, sizeof mode, "mode %04o", (unsigned)(info.st_mode & 07777));
    *shared = mode;
    return false;
}

std::string host_make_private_advice(const std::string& path)
{
    return "chmod 600 " + path;
}

// The new name is durable only once its directory is flushed too.
static void sync_directory_of(const std::string& path)
{
    // The slash stays in the directory part, so "/a.key" gives "/" and not an empty path. A name
    // without a slash lies in ".".
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported: the file already has its final name by now.
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

static bool write_everything(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        long long put = host_write(fd, bytes.data() + done, bytes.size() - done);
        // A write of 0 bytes sets no errno and would keep the loop going without progress, so it
        // is made an error with a reason of its own.
        if (put == 0)
            errno = EIO;
        if (put <= 0)
            return false;
        done += (size_t)put;
    }
    return true;
}

WriteEnd host_write_new_file(const std::string& temporary, const std::string& target,
                             const std::string& bytes, Privacy privacy, Placing placing,
                             Failure* failure)
{
    const mode_t mode = privacy == Privacy::owner_only ? 0600 : 0644;
    // O_EXCL makes creation fail if the name exists, even as a link. In that case the entry is not
    // this call's and is left alone; after a successful open, every failure below removes the
    // temporary file.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST)
            return WriteEnd::temporary_exists;
        failure->message = "cannot create " + temporary + ": " + strerror(errno);
        return WriteEnd::failed;
    }
    // The mode given to open passes through the umask; the file gets exactly mode.
    bool written = fchmod(fd, mode) == 0 && write_everything(fd, bytes) && fsync(fd) == 0;
    // The chain stops at the first step that fails, and its errno is kept before close can
    // overwrite it. An error from close itself counts only when the steps before it succeeded.
    int error = errno;
    if (close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    if (!written) {
        failure->message = "cannot write " + temporary + ": " + strerror(error);
        unlink(temporary.c_str());
        return WriteEnd::failed;
    }

    // link() never replaces an existing name; rename() replaces it atomically.
    WriteEnd end = WriteEnd::written;
    // link gives the finished file a second name, so removing the temporary name afterwards is
    // right either way: on success the data stays under target, on failure nothing is left.
    if (placing == Placing::never_replace) {
        if (link(temporary.c_str(), target.c_str()) != 0) {
            end = errno == EEXIST ? WriteEnd::target_exists : WriteEnd::failed;
            failure->message = "cannot create " + target + ": " + strerror(errno);
        }
        unlink(temporary.c_str());
    } else if (rename(temporary.c_str(), target.c_str()) != 0) {
        // The message is built before unlink, which may change errno.
        failure->message = "cannot replace " + target + ": " + strerror(errno);
        unlink(temporary.c_str());
        end = WriteEnd::failed;
    }
    if (end == WriteEnd::written)
        sync_directory_of(target);
    return end;
}

bool host_remove_file(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

VariableEnd host_environment_variable(const std::string& name, char* value, size_t capacity,
                                      size_t* length)
{
    *length = 0;
    const char* found = getenv(name.c_str());
    if (found == NULL)
        return VariableEnd::missing;
    size_t bytes = strlen(found);
    // Tested before copying, so a value that is too long leaves the buffer untouched and *length
    // at 0. A value of exactly capacity bytes fits, as no terminator is copied.
    if (bytes > capacity)
        return VariableEnd::too_long;
    memcpy(value, found, bytes);
    *length = bytes;
    return VariableEnd::found;
}

// ---- The terminal -------------------------------------------------------------

bool host_is_terminal(int fd)
{
    return isatty(fd) != 0;
}

unsigned host_terminal_width(int fd)
{
    struct winsize size;
    if (isatty(fd) == 0 || ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool host_has_terminal()
{
    // /dev/tty is the process's controlling terminal, reachable even when the standard streams are
    // redirected.
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return false;
    close(tty);
    return true;
}

void host_tell_terminal(const std::string& text)
{
    int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return;
    write_everything(tty, text);
    close(tty);
}

// What a signal handler needs to give the terminal its echo back before the
// signal ends the process. (A stop, Ctrl-Z, is left alone: the process comes
// back still reading, and must find the echo still off.)
static int asking_tty = -1;
// Filled by host_ask_terminal before the handlers are installed, since restore_echo_and_die puts
// it back.
static struct termios echoing_mode;
static const int RESTORING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Entry i holds the action that RESTORING_SIGNALS[i] had before.
static struct sigaction previous_actions[sizeof RESTORING_SIGNALS / sizeof RESTORING_SIGNALS[0]];

// With the default action back in place, the raised signal ends the process once the handler
// returns, so the parent sees a death by that signal. TCSAFLUSH also discards unread typing, which
// would otherwise be left for the next reader.
static void restore_echo_and_die(int signal_number)
{
    if (asking_tty >= 0)
        tcsetattr(asking_tty, TCSAFLUSH, &echoing_mode);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Calls must pair, true then false. A second true would save this file's own handler as the
// previous action.
static void set_restoring_handlers(bool set)
{
    for (size_t i = 0; i < sizeof RESTORING_SIGNALS / sizeof RESTORING_SIGNALS[0]; i++) {
        if (set) {
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = restore_echo_and_die;
            sigemptyset(&action.sa_mask);
            sigaction(RESTORING_SIGNALS[i], &action, &previous_actions[i]);
        } else {
            sigaction(RESTORING_SIGNALS[i], &previous_actions[i], NULL);
        }
    }
}

// The prompt is shown only once echo is off, so nothing typed after it is echoed.
AskEnd host_ask_terminal(const std::string& prompt, char* answer, size_t capacity,
                         size_t* length, Failure* failure)
{
    *length = 0;
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return AskEnd::no_terminal;
    if (tcgetattr(tty, &echoing_mode) != 0) {
        failure->message = "cannot turn off the terminal's echo: " + std::string(strerror(errno));
        close(tty);
        return AskEnd::failed;
    }
    struct termios quiet = echoing_mode;
    // Only the echo flags are cleared. Line editing and the signal keys stay as they were, so
    // Ctrl-C still reaches the handler.
    quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL);
    // The order matters: the descriptor is set before the handlers that use it, and the handlers
    // are in place before echo goes off.
    asking_tty = tty;
    set_restoring_handlers(true);
    AskEnd end = AskEnd::answered;
    if (tcsetattr(tty, TCSAFLUSH, &quiet) != 0) {
        failure->message = "cannot turn off the terminal's echo: " + std::string(strerror(errno));
        end = AskEnd::failed;
    } else {
        write_everything(tty, prompt);
    }
    // A line that is too long is still read up to its line feed, so its rest is not left for the
    // next reader. With capacity 4, "abcde" stores four bytes and the fifth sets too_long. End of
    // input finishes the answer with what has come so far, perhaps nothing.
    while (end != AskEnd::failed) {
        char c;
        long long got = host_read(tty, &c, 1);
        if (got < 0) {
            failure->message = "cannot read the terminal: " + std::string(strerror(errno));
            end = AskEnd::failed;
        }
        if (got <= 0 || c == '\n')
            break;
        if (*length < capacity)
            answer[(*length)++] = c;
        else
            end = AskEnd::too_long;
        sodium_memzero(&c, 1);
    }
    // Undone in reverse: echo returns while the handlers are still installed, and the descriptor
    // is forgotten only after they are gone.
    tcsetattr(tty, TCSAFLUSH, &echoing_mode);
    set_restoring_handlers(false);
    asking_tty = -1;
    // The line feed typed was not echoed.
    write_everything(tty, "\n");
    close(tty);
    // The carriage return was stored like any other byte, so it counted towards capacity.
    if (end == AskEnd::answered && *length > 0 && answer[*length - 1] == '\r')
        (*length)--;
    return end;
}

const char* host_private_file_words()
{
    // Must agree with the owner_only mode in host_write_new_file.
    return "mode 0600";
}
