#include "tools/qd_release/secret_input.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "tools/qd_release/file_io.h"

SecretText::~SecretText()
{
    sodium_memzero(bytes, sizeof bytes);
}

std::string describe_source(const SecretSource& source)
{
    switch (source.origin) {
    case SecretOrigin::terminal:
        return "the terminal";
    case SecretOrigin::file:
        return source.name;
    case SecretOrigin::environment:
        return "the environment variable " + source.name;
    case SecretOrigin::descriptor:
        return source.fd == 0 ? "standard input" : "descriptor " + std::to_string(source.fd);
    }
    return "";
}

// Reads fd to its end into text, at most limit bytes.
static bool read_secret_to_end(int fd, size_t limit, const std::string& words, SecretText* text,
                               std::string* why)
{
    ReadEnd end = read_to_end(fd, text->bytes, limit, &text->length);
    if (end == ReadEnd::failed)
        *why = "cannot read " + words + ": " + strerror(errno);
    else if (end == ReadEnd::too_long)
        *why = words + " holds more than " + std::to_string(limit) + " bytes";
    return end == ReadEnd::whole;
}

std::string private_key_problem(const SecretSource& source, unsigned shared_mode)
{
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", shared_mode & 07777);
    return describe_source(source) + " may be read or written by others than its owner (mode " +
           mode + "); a secret key must be private to its owner: chmod 600 " + source.name;
}

bool read_key_text(const SecretSource& source, SecretText* text, unsigned* shared_mode,
                   std::string* why)
{
    std::string words = describe_source(source);
    *shared_mode = 0;
    if (source.origin == SecretOrigin::environment) {
        const char* value = getenv(source.name.c_str());
        if (value == NULL) {
            *why = words + " is not set";
            return false;
        }
        size_t length = strlen(value);
        if (length > MAX_KEY_TEXT_BYTES) {
            *why = words + " holds more than " + std::to_string(MAX_KEY_TEXT_BYTES) + " bytes";
            return false;
        }
        memcpy(text->bytes, value, length);
        text->length = length;
        return true;
    }
    if (source.origin == SecretOrigin::descriptor)
        return read_secret_to_end(source.fd, MAX_KEY_TEXT_BYTES, words, text, why);

    struct stat info;
    int fd = open_regular_file(source.name, words, why, &info);
    if (fd < 0) {
        if (errno == ELOOP)
            *why += "; give the key file itself";
        return false;
    }
    if ((info.st_mode & 077) != 0)
        *shared_mode = (unsigned)(info.st_mode & 07777);
    bool ok = read_secret_to_end(fd, MAX_KEY_TEXT_BYTES, words, text, why);
    close(fd);
    return ok;
}

// ---- The terminal -----------------------------------------------------------

// What a signal handler needs to give the terminal its echo back before the
// signal ends the process. (A stop, Ctrl-Z, is left alone: the process comes
// back still reading, and must find the echo still off.)
static int asking_tty = -1;
static struct termios echoing_mode;
static const int RESTORING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static struct sigaction previous_actions[sizeof RESTORING_SIGNALS / sizeof RESTORING_SIGNALS[0]];

static void restore_echo_and_die(int signal_number)
{
    if (asking_tty >= 0)
        tcsetattr(asking_tty, TCSAFLUSH, &echoing_mode);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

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

// One line from the controlling terminal, its echo turned off while it is
// typed. The prompt is shown only once echo is off, so nothing typed after it
// is echoed.
static bool ask_terminal(const std::string& prompt, SecretText* answer, std::string* why)
{
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        *why = "there is no terminal to ask for the passphrase";
        return false;
    }
    if (tcgetattr(tty, &echoing_mode) != 0) {
        *why = "cannot turn off the terminal's echo: " + std::string(strerror(errno));
        close(tty);
        return false;
    }
    struct termios quiet = echoing_mode;
    quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL);
    asking_tty = tty;
    set_restoring_handlers(true);
    bool ok = tcsetattr(tty, TCSAFLUSH, &quiet) == 0;
    if (!ok)
        *why = "cannot turn off the terminal's echo: " + std::string(strerror(errno));
    else
        write_all(tty, prompt.data(), prompt.size());

    answer->length = 0;
    bool too_long = false;
    while (ok) {
        char c;
        ssize_t got = read(tty, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *why = "cannot read the terminal: " + std::string(strerror(errno));
            ok = false;
        }
        if (got <= 0 || c == '\n')
            break;
        if (answer->length < MAX_PASSPHRASE_BYTES)
            answer->bytes[answer->length++] = c;
        else
            too_long = true;
        sodium_memzero(&c, 1);
    }
    tcsetattr(tty, TCSAFLUSH, &echoing_mode);
    set_restoring_handlers(false);
    asking_tty = -1;
    // The line feed typed was not echoed.
    write_all(tty, "\n", 1);
    close(tty);
    if (ok && too_long) {
        *why = "the passphrase is longer than " + std::to_string(MAX_PASSPHRASE_BYTES) + " bytes";
        ok = false;
    }
    if (ok && answer->length > 0 && answer->bytes[answer->length - 1] == '\r')
        answer->length--;
    if (ok && answer->length == 0) {
        *why = "no passphrase was typed";
        ok = false;
    }
    return ok;
}

// ---- Variables and descriptors ----------------------------------------------

// Keeps the first line of text (without its LF or CR LF) and refuses a second.
static bool first_line_only(const std::string& words, SecretText* text, std::string* why)
{
    const char* end = (const char*)memchr(text->bytes, '\n', text->length);
    if (end != NULL) {
        size_t line = (size_t)(end - text->bytes);
        if (line + 1 != text->length) {
            *why = "the passphrase in " + words + " has more than one line";
            return false;
        }
        text->length = line;
        if (line > 0 && text->bytes[line - 1] == '\r')
            text->length--;
    }
    if (text->length == 0) {
        *why = "the passphrase in " + words + " is empty";
        return false;
    }
    if (text->length > MAX_PASSPHRASE_BYTES) {
        *why = "the passphrase in " + words + " is longer than " +
               std::to_string(MAX_PASSPHRASE_BYTES) + " bytes";
        return false;
    }
    return true;
}

bool read_passphrase(const SecretSource& source, const std::string& prompt,
                     SecretText* passphrase, std::string* why)
{
    if (source.origin == SecretOrigin::terminal)
        return ask_terminal(prompt, passphrase, why);
    // A passphrase is read like a key text, then held to one line.
    unsigned shared_mode;
    return read_key_text(source, passphrase, &shared_mode, why) &&
           first_line_only(describe_source(source), passphrase, why);
}

bool has_terminal()
{
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return false;
    close(tty);
    return true;
}

static void tell_terminal(const std::string& text)
{
    int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return;
    write_all(tty, text.data(), text.size());
    close(tty);
}

bool read_new_passphrase(const SecretSource& source, const std::string& prompt,
                         SecretText* passphrase, std::string* why)
{
    if (source.origin != SecretOrigin::terminal)
        return read_passphrase(source, prompt, passphrase, why);
    for (int tries = 1;; tries++) {
        if (!read_passphrase(source, prompt, passphrase, why))
            return false;
        SecretText again;
        if (!ask_terminal("The same passphrase again: ", &again, why))
            return false;
        if (again.length == passphrase->length &&
            sodium_memcmp(again.bytes, passphrase->bytes, again.length) == 0)
            return true;
        if (tries == NEW_PASSPHRASE_TRIES) {
            *why = "the two passphrases differed " + std::to_string(tries) +
                   " times; nothing was written";
            return false;
        }
        tell_terminal("The two passphrases differ; try again.\n");
    }
}
