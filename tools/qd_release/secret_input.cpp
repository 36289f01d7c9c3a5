#include "tools/qd_release/secret_input.h"

#include <sodium.h>
#include <string.h>

#include "tools/qd_release/file_io.h"
#include "tools/qd_release/host.h"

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

static std::string too_long_for_a_key(const std::string& words)
{
    return words + " holds more than " + std::to_string(MAX_KEY_TEXT_BYTES) + " bytes";
}

static bool read_secret_to_end(int fd, const std::string& words, SecretText* text, Failure* failure)
{
    ReadEnd end = read_to_end(fd, text->bytes, MAX_KEY_TEXT_BYTES, &text->length);
    if (end == ReadEnd::failed)
        failure->message = "cannot read " + words + ": " + host_error_text();
    else if (end == ReadEnd::too_long)
        failure->message = too_long_for_a_key(words);
    return end == ReadEnd::whole;
}

bool read_key_text(const SecretSource& source, SecretText* text, std::string* shared_by,
                   Failure* failure)
{
    std::string words = describe_source(source);
    shared_by->clear();
    if (source.origin == SecretOrigin::environment) {
        VariableEnd end = host_environment_variable(source.name, text->bytes,
                                                    MAX_KEY_TEXT_BYTES, &text->length);
        if (end == VariableEnd::missing)
            failure->message = words + " is not set";
        else if (end == VariableEnd::too_long)
            failure->message = too_long_for_a_key(words);
        return end == VariableEnd::found;
    }
    if (source.origin == SecretOrigin::descriptor) {
        host_binary_descriptor(source.fd);
        return read_secret_to_end(source.fd, words, text, failure);
    }

    OpenEnd opened;
    int fd = open_regular_file(source.name, words, failure, nullptr, &opened);
    if (fd < 0) {
        if (opened == OpenEnd::is_link)
            failure->message += "; give the key file itself";
        return false;
    }
    std::string shared;
    if (!host_file_is_private(fd, &shared))
        *shared_by = shared;
    bool ok = read_secret_to_end(fd, words, text, failure);
    host_close(fd);
    return ok;
}

// ---- The terminal -----------------------------------------------------------

// One line from the terminal, its echo turned off while it is typed.
static bool ask_terminal(const std::string& prompt, SecretText* answer, Failure* failure)
{
    AskEnd end = host_ask_terminal(prompt, answer->bytes, MAX_PASSPHRASE_BYTES, &answer->length,
                                   failure);
    if (end == AskEnd::no_terminal)
        failure->message = "there is no terminal to ask for the passphrase";
    else if (end == AskEnd::too_long)
        failure->message =
            "the passphrase is longer than " + std::to_string(MAX_PASSPHRASE_BYTES) + " bytes";
    else if (end == AskEnd::answered && answer->length == 0)
        failure->message = "no passphrase was typed";
    return end == AskEnd::answered && answer->length > 0;
}

// ---- Variables and descriptors ----------------------------------------------

// Keeps the first line of text (without its LF or CR LF) and refuses a second.
static bool first_line_only(const std::string& words, SecretText* text, Failure* failure)
{
    const char* end = (const char*)memchr(text->bytes, '\n', text->length);
    if (end != NULL) {
        size_t line = (size_t)(end - text->bytes);
        if (line + 1 != text->length)
            return failed(failure, "the passphrase in " + words + " has more than one line");
        text->length = line;
        if (line > 0 && text->bytes[line - 1] == '\r')
            text->length--;
    }
    if (text->length == 0)
        return failed(failure, "the passphrase in " + words + " is empty");
    if (text->length > MAX_PASSPHRASE_BYTES)
        return failed(failure, "the passphrase in " + words + " is longer than " +
                                   std::to_string(MAX_PASSPHRASE_BYTES) + " bytes");
    return true;
}

bool read_passphrase(const SecretSource& source, const std::string& prompt,
                     SecretText* passphrase, Failure* failure)
{
    if (source.origin == SecretOrigin::terminal)
        return ask_terminal(prompt, passphrase, failure);
    // A passphrase is read like a key text, then held to one line.
    std::string shared_by;
    return read_key_text(source, passphrase, &shared_by, failure) &&
           first_line_only(describe_source(source), passphrase, failure);
}

bool read_new_passphrase(const SecretSource& source, const std::string& prompt,
                         SecretText* passphrase, Failure* failure)
{
    if (source.origin != SecretOrigin::terminal)
        return read_passphrase(source, prompt, passphrase, failure);
    for (int tries = 1;; tries++) {
        if (!read_passphrase(source, prompt, passphrase, failure))
            return false;
        SecretText again;
        if (!ask_terminal("The same passphrase again: ", &again, failure))
            return false;
        if (again.length == passphrase->length &&
            sodium_memcmp(again.bytes, passphrase->bytes, again.length) == 0)
            return true;
        if (tries == PASSPHRASE_TRIES)
            return failed(failure, "the two passphrases differed " + std::to_string(tries) +
                                       " times; nothing was written");
        host_tell_terminal("The two passphrases differ; try again.\n");
    }
}
