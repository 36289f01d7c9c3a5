// Where secrets come from, and reading them without leaving copies behind.
//
// A secret key comes from a file (owner-only), standard input, an environment
// variable or an open descriptor; a passphrase from the terminal (asked
// without echo), an environment variable or an open descriptor. The command
// line only ever names the variable or the descriptor, so no secret shows in
// a process listing, and nothing read is ever printed.
#pragma once

#include <stddef.h>

#include <string>

#include "tools/qd_release/failure.h"

// Secret bytes in a fixed buffer, wiped when the object goes: no copy of a
// key or passphrase is left in freed memory by a growing string.
struct SecretText {
    static constexpr size_t CAPACITY = 4096;
    char bytes[CAPACITY];
    size_t length = 0;

    SecretText() = default;
    ~SecretText();
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
};

enum class SecretOrigin { terminal, file, environment, descriptor };

struct SecretSource {
    SecretOrigin origin = SecretOrigin::terminal;
    std::string name; // the file's path or the variable's name
    int fd = -1;      // the descriptor (0 for standard input)
};

// How messages name the source: "vendor.key", "standard input", "the
// environment variable QD_KEY", "descriptor 3".
std::string describe_source(const SecretSource& source);

static constexpr size_t MAX_KEY_TEXT_BYTES = SecretText::CAPACITY;
static constexpr size_t MAX_PASSPHRASE_BYTES = 1024;

// The whole text of a secret key from its source (not the terminal). A file
// must be a regular file (a link is refused). shared_by says what lets others
// than its owner read or write it (host_file_is_private: "mode 0644"), else
// it is empty: the caller refuses such a key once it knows the text is one.
bool read_key_text(const SecretSource& source, SecretText* text, std::string* shared_by,
                   Failure* failure);

// A passphrase: from the terminal with prompt, without echo; or the first
// line of a variable or a descriptor (its line feed, or CR LF, is not part of
// it; a second line is refused). An empty passphrase is refused.
bool read_passphrase(const SecretSource& source, const std::string& prompt,
                     SecretText* passphrase, Failure* failure);

// How often the terminal is asked for a passphrase before the command is
// refused: a new passphrase whose two answers differ, and a passphrase that
// does not open its key (a mistyped answer is no reason to start over, and a
// script answering the terminal must not loop). A variable or a descriptor
// is read once.
static constexpr int PASSPHRASE_TRIES = 3;

// A new passphrase: the same, but on the terminal asked twice; when the two
// answers differ, the terminal says so and asks both again, up to
// PASSPHRASE_TRIES times.
bool read_new_passphrase(const SecretSource& source, const std::string& prompt,
                         SecretText* passphrase, Failure* failure);
