#include "tools/qd_release/key_files.h"

#include <sodium.h>
#include <string.h>

#include <vector>

#include "tools/qd_release/file_io.h"
#include "tools/qd_release/host.h"
#include "tools/qd_release/text.h"
#include "verify/verify.h"

static const char PLAIN_HEADER[] = "QUILLARDEN-RELEASE-SECRET-KEY-1";
static const char SEALED_HEADER[] = "QUILLARDEN-RELEASE-SECRET-KEY-2";
static const char HEADER_STEM[] = "QUILLARDEN-RELEASE-SECRET-KEY-";

// A secret key text as read, before any passphrase.
struct ParsedSecretKey {
    bool sealed;
    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES]; // sealed: its public-key line
    uint8_t seed[KEY_SEED_BYTES];                 // plain only
    unsigned long long opslimit;
    size_t memlimit;
    uint8_t salt[16];
    uint8_t nonce[24];
    uint8_t sealed_seed[KEY_SEED_BYTES + 16];
};

static constexpr size_t SALT_BYTES = sizeof(ParsedSecretKey::salt);
static constexpr size_t NONCE_BYTES = sizeof(ParsedSecretKey::nonce);
static constexpr size_t SEALED_SEED_BYTES = sizeof(ParsedSecretKey::sealed_seed);
static_assert(SALT_BYTES == crypto_pwhash_SALTBYTES, "the salt is Argon2id's");
static_assert(NONCE_BYTES == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, "the AEAD's nonce");
static_assert(SEALED_SEED_BYTES == KEY_SEED_BYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES,
              "the seed and the AEAD's tag");
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32, "a 32-byte sealing key");
static_assert(KEY_SEED_BYTES == crypto_sign_SEEDBYTES && ED25519_PUBLIC_KEY_BYTES == crypto_sign_PUBLICKEYBYTES,
              "Ed25519 in libsodium's sizes");

// What keygen and passphrase write: libsodium's interactive limits, 2 passes
// over 64 MiB. Signing is done by people at a terminal and by CI runners with
// little memory to spare, a few times a release, so a fraction of a second
// and 64 MiB is a cost both pay without noticing; a stolen file still costs
// an attacker 64 MiB and two passes for every passphrase tried. The sensitive
// limits (1 GiB) would fail on small runners.
static constexpr unsigned long long WRITTEN_OPSLIMIT = crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE;
static constexpr size_t WRITTEN_MEMLIMIT = crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE;
// What a file may ask for: libsodium's own bounds, so that a changed file
// cannot make the tool allocate without limit.
static constexpr unsigned long long MIN_OPSLIMIT = crypto_pwhash_argon2id_OPSLIMIT_MIN;
static constexpr unsigned long long MAX_OPSLIMIT = crypto_pwhash_argon2id_OPSLIMIT_SENSITIVE;
static constexpr unsigned long long MIN_MEMLIMIT = crypto_pwhash_argon2id_MEMLIMIT_MIN;
static constexpr unsigned long long MAX_MEMLIMIT = crypto_pwhash_argon2id_MEMLIMIT_SENSITIVE;

static constexpr size_t KEY_ID_BYTES = 8;

std::string key_id(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES])
{
    uint8_t digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, public_key, ED25519_PUBLIC_KEY_BYTES, NULL, 0);
    return to_hex(digest, KEY_ID_BYTES);
}

void wipe_secret_key(SecretKey* key)
{
    sodium_memzero(key, sizeof *key);
}

void make_secret_key(SecretKey* key)
{
    uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
    randombytes_buf(key->seed, sizeof key->seed);
    crypto_sign_seed_keypair(key->public_key, secret_key, key->seed);
    sodium_memzero(secret_key, sizeof secret_key);
}

// The public half of a seed.
static void public_key_of(const uint8_t seed[KEY_SEED_BYTES], uint8_t public_key[ED25519_PUBLIC_KEY_BYTES])
{
    uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(public_key, secret_key, seed);
    sodium_memzero(secret_key, sizeof secret_key);
}

std::string public_key_text(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES])
{
    return to_hex(public_key, ED25519_PUBLIC_KEY_BYTES) + "\n";
}

// The seed's digits are written in place, never through a temporary string.
static void plain_secret_key_text(const SecretKey& key, std::string* text)
{
    text->assign(PLAIN_HEADER);
    text->append(2 * KEY_SEED_BYTES + 2, '\n');
    encode_hex_digits(key.seed, KEY_SEED_BYTES, &(*text)[sizeof PLAIN_HEADER]);
}

// The lines before the sealed seed, as written: the associated data.
static std::string sealed_header_text(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                                      unsigned long long opslimit, size_t memlimit,
                                      const uint8_t salt[SALT_BYTES],
                                      const uint8_t nonce[NONCE_BYTES])
{
    return std::string(SEALED_HEADER) + "\n" +
           "public-key " + to_hex(public_key, ED25519_PUBLIC_KEY_BYTES) + "\n" +
           "argon2id-opslimit " + std::to_string(opslimit) + "\n" +
           "argon2id-memlimit " + std::to_string(memlimit) + "\n" +
           "argon2id-salt " + to_hex(salt, SALT_BYTES) + "\n" +
           "xchacha20poly1305-nonce " + to_hex(nonce, NONCE_BYTES) + "\n";
}

static bool derive_sealing_key(const SecretText& passphrase, const uint8_t salt[SALT_BYTES],
                               unsigned long long opslimit, size_t memlimit, uint8_t key[32],
                               std::string* why)
{
    if (crypto_pwhash(key, 32, passphrase.bytes, passphrase.length, salt, opslimit, memlimit,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        *why = "Argon2id could not have the " + std::to_string(memlimit) +
               " bytes of memory it needs";
        return false;
    }
    return true;
}

static bool sealed_secret_key_text(const SecretKey& key, const SecretText& passphrase,
                                   std::string* text, std::string* why)
{
    uint8_t salt[SALT_BYTES];
    uint8_t nonce[NONCE_BYTES];
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(nonce, sizeof nonce);
    uint8_t sealing_key[32];
    if (!derive_sealing_key(passphrase, salt, WRITTEN_OPSLIMIT, WRITTEN_MEMLIMIT, sealing_key, why))
        return false;
    std::string header =
        sealed_header_text(key.public_key, WRITTEN_OPSLIMIT, WRITTEN_MEMLIMIT, salt, nonce);
    uint8_t sealed[SEALED_SEED_BYTES];
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed, NULL, key.seed, KEY_SEED_BYTES,
                                               (const uint8_t*)header.data(), header.size(), NULL,
                                               nonce, sealing_key);
    sodium_memzero(sealing_key, sizeof sealing_key);
    *text = header + "sealed-seed " + to_hex(sealed, sizeof sealed) + "\n";
    return true;
}

bool secret_key_text(const SecretKey& key, const SecretText* passphrase, std::string* text,
                     std::string* why)
{
    if (passphrase == nullptr) {
        plain_secret_key_text(key, text);
        return true;
    }
    return sealed_secret_key_text(key, *passphrase, text, why);
}

// ---- Reading ------------------------------------------------------------------

struct Line {
    size_t at;
    size_t length; // without its line end and trailing blanks
};

// The lines of a key text, each without its LF or CR LF and the blanks
// before it; empty lines at the end are dropped.
static std::vector<Line> key_lines(const char* text, size_t length)
{
    std::vector<Line> lines;
    size_t at = 0;
    while (at < length) {
        const char* feed = (const char*)memchr(text + at, '\n', length - at);
        size_t end = feed != NULL ? (size_t)(feed - text) : length;
        size_t kept = end;
        while (kept > at && (text[kept - 1] == ' ' || text[kept - 1] == '\t' || text[kept - 1] == '\r'))
            kept--;
        lines.push_back(Line{at, kept - at});
        at = end + 1;
    }
    while (!lines.empty() && lines.back().length == 0)
        lines.pop_back();
    return lines;
}

// Reads the fields of a key text line by line and says what is wrong with
// the first that is not as expected. No message quotes the text.
struct KeyTextReader {
    const char* text;
    std::vector<Line> lines;
    std::string source;

    // The value of line number (from 1) after its label and a space; false
    // with why when the line is missing or does not begin so.
    bool value(size_t number, const std::string& label, const std::string& expected,
               const char** start, size_t* length, std::string* why) const
    {
        std::string where = source + ", line " + std::to_string(number);
        if (number > lines.size()) {
            *why = source + " ends after line " + std::to_string(lines.size()) + "; line " +
                   std::to_string(number) + " should hold " + expected;
            return false;
        }
        const Line& line = lines[number - 1];
        const char* at = text + line.at;
        if (line.length == 0) {
            *why = where + " is empty; expected " + expected;
            return false;
        }
        if (at[0] == ' ' || at[0] == '\t') {
            *why = where + " begins with a blank; expected " + expected;
            return false;
        }
        size_t prefix = label.empty() ? 0 : label.size() + 1;
        if (line.length < prefix || (prefix > 0 && (memcmp(at, label.data(), label.size()) != 0 ||
                                                     at[label.size()] != ' '))) {
            *why = where + ": expected " + expected;
            return false;
        }
        *start = at + prefix;
        *length = line.length - prefix;
        return true;
    }

    bool hex(size_t number, const std::string& label, const std::string& what, uint8_t* out,
             size_t bytes, std::string* why) const
    {
        std::string expected = (label.empty() ? "" : "\"" + label + "\", a space and ") + what +
                               " as " + std::to_string(2 * bytes) + " hexadecimal digits";
        const char* start;
        size_t length;
        if (!value(number, label, expected, &start, &length, why))
            return false;
        if (length != 2 * bytes) {
            *why = source + ", line " + std::to_string(number) + ": expected " + expected +
                   "; found " + std::to_string(length) + " characters";
            return false;
        }
        if (!from_hex(start, length, out, bytes)) {
            *why = source + ", line " + std::to_string(number) + ": expected " + expected +
                   "; found a character that is not a hexadecimal digit";
            return false;
        }
        return true;
    }

    bool number(size_t number, const std::string& label, unsigned long long least,
                unsigned long long most, unsigned long long* out, std::string* why) const
    {
        std::string expected = "\"" + label + "\", a space and a decimal number from " +
                               std::to_string(least) + " to " + std::to_string(most);
        const char* start;
        size_t length;
        if (!value(number, label, expected, &start, &length, why))
            return false;
        unsigned long long parsed = 0;
        bool ok = length > 0 && length <= 19;
        for (size_t i = 0; ok && i < length; i++) {
            ok = start[i] >= '0' && start[i] <= '9';
            parsed = parsed * 10 + (unsigned long long)(start[i] - '0');
        }
        if (!ok || parsed < least || parsed > most) {
            *why = source + ", line " + std::to_string(number) + ": expected " + expected;
            return false;
        }
        *out = parsed;
        return true;
    }

    bool end(size_t count, std::string* why) const
    {
        if (lines.size() > count) {
            *why = source + ", line " + std::to_string(count + 1) +
                   ": expected the end of the key; found more text";
            return false;
        }
        return true;
    }

    bool line_is(size_t number, const char* expected) const
    {
        const Line& line = lines[number - 1];
        return line.length == strlen(expected) && memcmp(text + line.at, expected, line.length) == 0;
    }

    bool line_begins(size_t number, const char* stem) const
    {
        const Line& line = lines[number - 1];
        return line.length >= strlen(stem) && memcmp(text + line.at, stem, strlen(stem)) == 0;
    }
};

// source_name names the text in messages ("vendor.key", "standard input").
static bool parse_secret_key(const SecretText& text, const std::string& source_name,
                             ParsedSecretKey* parsed, Failure* failure)
{
    std::string* why = &failure->message;
    sodium_memzero(parsed, sizeof *parsed);
    KeyTextReader reader{text.bytes, key_lines(text.bytes, text.length), source_name};
    if (reader.lines.empty()) {
        *why = source_name + " is empty; expected a qd-release secret key (made by 'qd-release keygen')";
        return false;
    }
    if (text.length >= 3 && memcmp(text.bytes, "\xEF\xBB\xBF", 3) == 0) {
        *why = source_name + " begins with a byte order mark; save it as plain text without one";
        return false;
    }
    uint8_t ignored[ED25519_PUBLIC_KEY_BYTES];
    if (reader.lines.size() == 1 &&
        from_hex(text.bytes + reader.lines[0].at, reader.lines[0].length, ignored,
                 ED25519_PUBLIC_KEY_BYTES)) {
        *why = source_name + " holds a public key, not a secret key: give the .key file";
        failure->status = TOOL_USAGE;
        return false;
    }
    if (reader.line_is(1, PLAIN_HEADER)) {
        parsed->sealed = false;
        bool ok = reader.hex(2, "", "the seed", parsed->seed, KEY_SEED_BYTES, why) &&
                  reader.end(2, why);
        if (ok)
            public_key_of(parsed->seed, parsed->public_key);
        return ok;
    }
    if (reader.line_is(1, SEALED_HEADER)) {
        parsed->sealed = true;
        unsigned long long memlimit = 0;
        bool ok = reader.hex(2, "public-key", "the public key", parsed->public_key,
                             ED25519_PUBLIC_KEY_BYTES, why) &&
                  reader.number(3, "argon2id-opslimit", MIN_OPSLIMIT, MAX_OPSLIMIT,
                                &parsed->opslimit, why) &&
                  reader.number(4, "argon2id-memlimit", MIN_MEMLIMIT, MAX_MEMLIMIT, &memlimit,
                                why) &&
                  reader.hex(5, "argon2id-salt", "the salt", parsed->salt, SALT_BYTES, why) &&
                  reader.hex(6, "xchacha20poly1305-nonce", "the nonce", parsed->nonce,
                             NONCE_BYTES, why) &&
                  reader.hex(7, "sealed-seed", "the sealed seed", parsed->sealed_seed,
                             SEALED_SEED_BYTES, why) &&
                  reader.end(7, why);
        parsed->memlimit = (size_t)memlimit;
        return ok;
    }
    if (reader.line_begins(1, HEADER_STEM))
        *why = source_name + ", line 1: a secret key of a format this qd-release does not know; "
                             "expected \"" + PLAIN_HEADER + "\" or \"" + SEALED_HEADER + "\"";
    else
        *why = source_name + ", line 1: expected \"" + PLAIN_HEADER + "\" or \"" + SEALED_HEADER +
               "\": it is not a qd-release secret key (made by 'qd-release keygen')";
    return false;
}

// The key of a parsed text; a sealed one needs its passphrase.
static bool open_secret_key(const ParsedSecretKey& parsed, const SecretText* passphrase,
                            const std::string& source_name, SecretKey* key, std::string* why)
{
    wipe_secret_key(key);
    if (!parsed.sealed) {
        memcpy(key->seed, parsed.seed, KEY_SEED_BYTES);
        memcpy(key->public_key, parsed.public_key, ED25519_PUBLIC_KEY_BYTES);
        return true;
    }
    uint8_t sealing_key[32];
    if (!derive_sealing_key(*passphrase, parsed.salt, parsed.opslimit, parsed.memlimit,
                            sealing_key, why))
        return false;
    std::string header = sealed_header_text(parsed.public_key, parsed.opslimit, parsed.memlimit,
                                            parsed.salt, parsed.nonce);
    bool opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
                      key->seed, NULL, NULL, parsed.sealed_seed, SEALED_SEED_BYTES,
                      (const uint8_t*)header.data(), header.size(), parsed.nonce,
                      sealing_key) == 0;
    sodium_memzero(sealing_key, sizeof sealing_key);
    if (!opened) {
        *why = "wrong passphrase for " + source_name + " (key id " + key_id(parsed.public_key) +
               "), or the file was changed";
        wipe_secret_key(key);
        return false;
    }
    public_key_of(key->seed, key->public_key);
    if (sodium_memcmp(key->public_key, parsed.public_key, ED25519_PUBLIC_KEY_BYTES) != 0) {
        *why = source_name + ": the sealed seed does not belong to the public key of line 2";
        wipe_secret_key(key);
        return false;
    }
    return true;
}

bool load_secret_key(const SecretSource& key_source, const SecretSource& passphrase_source,
                     SecretKey* key, Failure* failure)
{
    std::string* why = &failure->message;
    std::string words = describe_source(key_source);
    SecretText text;
    ParsedSecretKey parsed;
    std::string shared_by;
    if (!read_key_text(key_source, &text, &shared_by, why) ||
        !parse_secret_key(text, words, &parsed, failure))
        return false;
    // Refused, not warned about: see docs/keys.md on key files.
    if (!shared_by.empty()) {
        sodium_memzero(&parsed, sizeof parsed);
        *why = private_key_problem(key_source, shared_by);
        return false;
    }
    bool ok;
    if (!parsed.sealed) {
        ok = open_secret_key(parsed, NULL, words, key, why);
    } else {
        std::string prompt =
            "Passphrase for " + words + " (key id " + key_id(parsed.public_key) + "): ";
        const bool asked = passphrase_source.origin == SecretOrigin::terminal;
        for (int tries = 1;; tries++) {
            SecretText passphrase;
            ok = read_passphrase(passphrase_source, prompt, &passphrase, why);
            if (!ok && asked)
                *why = words + " is sealed with a passphrase, and " + *why +
                       ": give --passphrase-env NAME or --passphrase-fd N";
            ok = ok && open_secret_key(parsed, &passphrase, words, key, why);
            // A passphrase that was read but opens nothing is asked again at
            // the terminal; one from a variable or a descriptor is not.
            if (ok || !asked || passphrase.length == 0 || tries == PASSPHRASE_TRIES)
                break;
            host_tell_terminal("The passphrase does not open the key; try again.\n");
        }
    }
    sodium_memzero(&parsed, sizeof parsed);
    return ok;
}

bool read_public_key(const std::string& argument, uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                     Failure* failure)
{
    std::string* why = &failure->message;
    if (from_hex(argument.data(), argument.size(), public_key, ED25519_PUBLIC_KEY_BYTES))
        return true;
    std::string text;
    if (!read_small_file(argument, MAX_KEY_TEXT_BYTES, &text, why)) {
        *why = "the public key is neither 64 hexadecimal digits nor a readable file: " + *why;
        return false;
    }
    KeyTextReader reader{text.data(), key_lines(text.data(), text.size()), argument};
    bool ok;
    if (reader.lines.empty()) {
        *why = argument + " is empty; expected the public key as 64 hexadecimal digits";
        ok = false;
    } else if (reader.line_begins(1, HEADER_STEM)) {
        *why = argument + " is a secret key; give the public key (the .pub file) instead";
        failure->status = TOOL_USAGE;
        ok = false;
    } else {
        ok = reader.hex(1, "", "the public key", public_key, ED25519_PUBLIC_KEY_BYTES, why) &&
             reader.end(1, why);
    }
    // A secret key given by mistake leaves no copy behind.
    sodium_memzero(&text[0], text.size());
    return ok;
}

bool sign_with_secret_key(const SecretSource& key_source, const SecretSource& passphrase_source,
                          const std::string& message, uint8_t signature[64],
                          uint8_t public_key[ED25519_PUBLIC_KEY_BYTES], Failure* failure)
{
    SecretKey key;
    if (!load_secret_key(key_source, passphrase_source, &key, failure))
        return false;
    sign_with_loaded_key(key, message, signature, public_key);
    wipe_secret_key(&key);
    return true;
}

void sign_with_loaded_key(const SecretKey& key, const std::string& message, uint8_t signature[64],
                          uint8_t public_key[ED25519_PUBLIC_KEY_BYTES])
{
    uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(public_key, secret_key, key.seed);
    crypto_sign_detached(signature, NULL, (const uint8_t*)message.data(), message.size(),
                         secret_key);
    sodium_memzero(secret_key, sizeof secret_key);
}
