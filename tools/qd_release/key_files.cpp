/*
 * Turns Ed25519 keys into key file text and back, and signs with them. Writing builds the whole
 * text in memory, plain or sealed, hands it to write_file_atomically and wipes it. Reading runs in
 * stages: key_lines cuts the text into lines, KeyTextReader checks them one by one,
 * parse_secret_key fills a ParsedSecretKey, and open_secret_key makes a SecretKey of it, with a
 * passphrase if the seed is sealed. load_secret_key drives those stages and asks for the
 * passphrase. The sealed form's header is the AEAD's associated data, so writer and reader must
 * build it byte for byte alike through sealed_header_text.
 */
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
// The part both headers share. parse_secret_key compares the full headers first and this stem
// after them, so a first line that ends in another number, such as 3, is reported as an unknown
// format and not as no key at all.
static const char HEADER_STEM[] = "QUILLARDEN-RELEASE-SECRET-KEY-";

// A secret key text as read, before any passphrase.
struct ParsedSecretKey {
    // Tells which fields hold a value: a plain text fills seed and public_key, a sealed one
    // public_key and the fields after seed; parse_secret_key leaves the others zero.
    bool sealed;
    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES]; // sealed: its public-key line
    uint8_t seed[KEY_SEED_BYTES];                 // plain only
    unsigned long long opslimit;
    size_t memlimit;
    uint8_t salt[16];
    uint8_t nonce[24];
    // The 32-byte seed encrypted, then the AEAD's 16-byte tag: 48 bytes, 96 digits in the file.
    uint8_t sealed_seed[KEY_SEED_BYTES + 16];
};

// The sizes come from the fields themselves and the asserts tie them to libsodium's, so a size
// that differs stops the build instead of letting a call run past an array.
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

// What keygen and passphrase write, and what a file may ask for (so that a
// changed file cannot make the tool allocate without limit): docs/keys.md
// says why these.
static constexpr unsigned long long WRITTEN_OPSLIMIT = crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE;
static constexpr size_t WRITTEN_MEMLIMIT = crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE;
// The limits are used before the tag can be checked, since the key that checks it comes from
// Argon2id run with them; this range is what bounds that run.
static constexpr unsigned long long MIN_OPSLIMIT = crypto_pwhash_argon2id_OPSLIMIT_MIN;
static constexpr unsigned long long MAX_OPSLIMIT = crypto_pwhash_argon2id_OPSLIMIT_SENSITIVE;
static constexpr unsigned long long MIN_MEMLIMIT = crypto_pwhash_argon2id_MEMLIMIT_MIN;
static constexpr unsigned long long MAX_MEMLIMIT = crypto_pwhash_argon2id_MEMLIMIT_SENSITIVE;

static constexpr size_t KEY_ID_BYTES = 8;

// Hashes the whole public key but writes out the first KEY_ID_BYTES of the digest alone, so two
// keys may in principle share an id.
std::string key_id(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES])
{
    uint8_t digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, public_key, ED25519_PUBLIC_KEY_BYTES, NULL, 0);
    return to_hex(digest, KEY_ID_BYTES);
}

// sodium_memzero is used because a compiler may drop a plain memset of memory that is not read
// again.
void wipe_secret_key(SecretKey* key)
{
    sodium_memzero(key, sizeof *key);
}

// libsodium's secret key contains the seed, so the expanded copy is wiped here; the seed itself
// stays the caller's to wipe.
static void public_key_of(const uint8_t seed[KEY_SEED_BYTES], uint8_t public_key[ED25519_PUBLIC_KEY_BYTES])
{
    uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(public_key, secret_key, seed);
    sodium_memzero(secret_key, sizeof secret_key);
}

void make_secret_key(SecretKey* key)
{
    randombytes_buf(key->seed, sizeof key->seed);
    public_key_of(key->seed, key->public_key);
}

std::string public_key_text(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES])
{
    return to_hex(public_key, ED25519_PUBLIC_KEY_BYTES) + "\n";
}

// The lines before the sealed seed, as written: the associated data.
static std::string sealed_header_text(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                                      unsigned long long opslimit, size_t memlimit,
                                      const uint8_t salt[SALT_BYTES],
                                      const uint8_t nonce[NONCE_BYTES])
{
    // The tag is computed over this text, so changing a label, the order or a line end makes
    // existing sealed files fail to open. On reading, the text is rebuilt from the parsed values,
    // so CR LF ends, trailing blanks or capital digits in the file do not matter.
    return std::string(SEALED_HEADER) + "\n" +
           "public-key " + to_hex(public_key, ED25519_PUBLIC_KEY_BYTES) + "\n" +
           "argon2id-opslimit " + std::to_string(opslimit) + "\n" +
           "argon2id-memlimit " + std::to_string(memlimit) + "\n" +
           "argon2id-salt " + to_hex(salt, SALT_BYTES) + "\n" +
           "xchacha20poly1305-nonce " + to_hex(nonce, NONCE_BYTES) + "\n";
}

// The same passphrase, salt and limits give the same 32-byte key, which is why the file records
// the salt and the limits. The caller wipes the key after use.
static bool derive_sealing_key(const SecretText& passphrase, const uint8_t salt[SALT_BYTES],
                               unsigned long long opslimit, size_t memlimit, uint8_t key[32],
                               Failure* failure)
{
    if (crypto_pwhash(key, 32, passphrase.bytes, passphrase.length, salt, opslimit, memlimit,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        return failed(failure, "Argon2id could not have the " + std::to_string(memlimit) +
                                   " bytes of memory it needs");
    return true;
}

// The text of the secret key file; the sealed form fails only when Argon2id
// cannot have its memory.
static bool secret_key_text(const SecretKey& key, const SecretText* passphrase, std::string* text,
                            Failure* failure)
{
    if (passphrase == nullptr) {
        // The seed's digits are written in place, never through a temporary string.
        text->assign(PLAIN_HEADER);
        // One append gives the text its full size: a line feed after the header, 64 places for the
        // digits and a line feed at the end, 66 in all. The string does not grow once the digits
        // are in, so no outgrown buffer keeps a copy of them.
        text->append(2 * KEY_SEED_BYTES + 2, '\n');
        // sizeof counts the header's closing NUL, so this offset is the header's length plus one,
        // just past the line feed.
        encode_hex_digits(key.seed, KEY_SEED_BYTES, &(*text)[sizeof PLAIN_HEADER]);
        return true;
    }
    uint8_t salt[SALT_BYTES];
    uint8_t nonce[NONCE_BYTES];
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(nonce, sizeof nonce);
    uint8_t sealing_key[32];
    if (!derive_sealing_key(*passphrase, salt, WRITTEN_OPSLIMIT, WRITTEN_MEMLIMIT, sealing_key,
                            failure))
        return false;
    // Made before the encryption, because the tag covers these lines as well as the seed: a
    // changed public key, limit, salt or nonce makes decryption fail.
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

bool write_secret_key(const std::string& directory, const std::string& name, const SecretKey& key,
                      const SecretText* passphrase, Placing placing, Failure* failure)
{
    std::string text;
    // If the text cannot be made, && stops before the file is touched; the text is then still
    // empty and the wipe has nothing to clear.
    bool ok = secret_key_text(key, passphrase, &text, failure) &&
              write_file_atomically(directory, name, text, Privacy::owner_only, placing, failure);
    sodium_memzero(&text[0], text.size());
    return ok;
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
        // The last line may lack its line feed; it then ends at length, and at becomes length + 1,
        // which ends the loop.
        size_t end = feed != NULL ? (size_t)(feed - text) : length;
        size_t kept = end;
        // The test kept > at holds the trimming within the line, so a line of blanks gets length
        // 0. From "ab \r\ncd" come the lines {0, 2} and {5, 2}.
        while (kept > at && (text[kept - 1] == ' ' || text[kept - 1] == '\t' || text[kept - 1] == '\r'))
            kept--;
        lines.push_back(Line{at, kept - at});
        at = end + 1;
    }
    // Empty lines between others stay, so that the line numbers in messages match the file's.
    while (!lines.empty() && lines.back().length == 0)
        lines.pop_back();
    return lines;
}

// Reads the fields of a key text line by line and says what is wrong with
// the first that is not as expected. No message quotes the text.
struct KeyTextReader {
    // Borrowed, not copied: the text must outlive the reader, whose lines are offsets into it.
    const char* text;
    std::vector<Line> lines;
    std::string source;

    // Fails with what is wrong at line number (from 1), as words go on.
    bool refuse(size_t number, const std::string& words, Failure* failure) const
    {
        failure->message = source + ", line " + std::to_string(number) + words;
        return false;
    }

    // The value of line number after its label and a space; false when the
    // line is missing or does not begin so.
    bool value(size_t number, const std::string& label, const std::string& expected,
               const char** start, size_t* length, Failure* failure) const
    {
        if (number > lines.size())
            return failed(failure, source + " ends after line " + std::to_string(lines.size()) +
                                       "; line " + std::to_string(number) + " should hold " +
                                       expected);
        const Line& line = lines[number - 1];
        const char* at = text + line.at;
        // Comes before the test for a leading blank, so that a line of nothing but blanks is
        // called empty.
        if (line.length == 0)
            return refuse(number, " is empty; expected " + expected, failure);
        if (at[0] == ' ' || at[0] == '\t')
            return refuse(number, " begins with a blank; expected " + expected, failure);
        // The label and one space: 11 characters for "public-key". The length is compared first so
        // that memcmp stays within the line. A label without a value is refused too, since a space
        // after it was trimmed away and 10 is less than 11.
        size_t prefix = label.empty() ? 0 : label.size() + 1;
        if (line.length < prefix || (prefix > 0 && (memcmp(at, label.data(), label.size()) != 0 ||
                                                     at[label.size()] != ' ')))
            return refuse(number, ": expected " + expected, failure);
        *start = at + prefix;
        *length = line.length - prefix;
        return true;
    }

    // Checks the count before the digits, so that the message can name the length found: a salt of
    // 31 digits is refused as 31 characters where 32 are expected.
    bool hex(size_t number, const std::string& label, const std::string& what, uint8_t* out,
             size_t bytes, Failure* failure) const
    {
        std::string expected = (label.empty() ? "" : "\"" + label + "\", a space and ") + what +
                               " as " + std::to_string(2 * bytes) + " hexadecimal digits";
        const char* start;
        size_t length;
        if (!value(number, label, expected, &start, &length, failure))
            return false;
        if (length != 2 * bytes)
            return refuse(number, ": expected " + expected + "; found " + std::to_string(length) +
                                      " characters",
                          failure);
        if (!from_hex(start, length, out, bytes))
            return refuse(number, ": expected " + expected +
                                      "; found a character that is not a hexadecimal digit",
                          failure);
        return true;
    }

    // Takes digits without a sign and leaves *out alone unless the number lies from least to most,
    // both included. A wrong length, character or range gets the same message.
    bool number(size_t number, const std::string& label, unsigned long long least,
                unsigned long long most, unsigned long long* out, Failure* failure) const
    {
        std::string expected = "\"" + label + "\", a space and a decimal number from " +
                               std::to_string(least) + " to " + std::to_string(most);
        const char* start;
        size_t length;
        if (!value(number, label, expected, &start, &length, failure))
            return false;
        unsigned long long parsed = 0;
        // 19 digits reach 9999999999999999999 at most, which fits in 64 bits; a 20th could wrap
        // around. The loop stops after the first character that is not a digit, and what that step
        // leaves in parsed is not used, as ok is false.
        bool ok = length > 0 && length <= 19;
        for (size_t i = 0; ok && i < length; i++) {
            ok = start[i] >= '0' && start[i] <= '9';
            parsed = parsed * 10 + (unsigned long long)(start[i] - '0');
        }
        if (!ok || parsed < least || parsed > most)
            return refuse(number, ": expected " + expected, failure);
        *out = parsed;
        return true;
    }

    // Blank lines after the key pass, because key_lines has dropped them already.
    bool end(size_t count, Failure* failure) const
    {
        return lines.size() <= count ||
               refuse(count + 1, ": expected the end of the key; found more text", failure);
    }

    // The line must exist: unlike value, this does not check number against the lines, so callers
    // deal with an empty text first.
    bool line_begins(size_t number, const char* stem) const
    {
        const Line& line = lines[number - 1];
        return line.length >= strlen(stem) && memcmp(text + line.at, stem, strlen(stem)) == 0;
    }

    // With the lengths equal, a matching beginning is a full match.
    bool line_is(size_t number, const char* expected) const
    {
        return lines[number - 1].length == strlen(expected) && line_begins(number, expected);
    }
};

// source_name names the text in messages ("vendor.key", "standard input").
static bool parse_secret_key(const SecretText& text, const std::string& source_name,
                             ParsedSecretKey* parsed, Failure* failure)
{
    sodium_memzero(parsed, sizeof *parsed);
    KeyTextReader reader{text.bytes, key_lines(text.bytes, text.length), source_name};
    if (reader.lines.empty())
        return failed(failure, source_name + " is empty; expected a qd-release secret key (made by "
                                             "'qd-release keygen')");
    if (text.length >= 3 && memcmp(text.bytes, "\xEF\xBB\xBF", 3) == 0)
        return failed(failure, source_name + " begins with a byte order mark; save it as plain "
                                             "text without one");
    // from_hex serves here as a test for a public key, and the bytes it writes are not used. A
    // single line of digits cannot be a plain secret key, whose seed stands under a header.
    uint8_t ignored[ED25519_PUBLIC_KEY_BYTES];
    if (reader.lines.size() == 1 &&
        from_hex(text.bytes + reader.lines[0].at, reader.lines[0].length, ignored,
                 ED25519_PUBLIC_KEY_BYTES)) {
        failure->message =
            source_name + " holds a public key, not a secret key: give the .key file";
        failure->status = TOOL_USAGE;
        return false;
    }
    if (reader.line_is(1, PLAIN_HEADER)) {
        parsed->sealed = false;
        bool ok = reader.hex(2, "", "the seed", parsed->seed, KEY_SEED_BYTES, failure) &&
                  reader.end(2, failure);
        // The plain form stores no public key, so it is computed, once both lines were accepted.
        if (ok)
            public_key_of(parsed->seed, parsed->public_key);
        return ok;
    }
    if (reader.line_is(1, SEALED_HEADER)) {
        parsed->sealed = true;
        unsigned long long memlimit = 0;
        // && stops at the first line refused, so failure holds the message of that one. The order
        // is that of sealed_header_text with the sealed seed last; the two must change together.
        bool ok = reader.hex(2, "public-key", "the public key", parsed->public_key,
                             ED25519_PUBLIC_KEY_BYTES, failure) &&
                  reader.number(3, "argon2id-opslimit", MIN_OPSLIMIT, MAX_OPSLIMIT,
                                &parsed->opslimit, failure) &&
                  reader.number(4, "argon2id-memlimit", MIN_MEMLIMIT, MAX_MEMLIMIT, &memlimit,
                                failure) &&
                  reader.hex(5, "argon2id-salt", "the salt", parsed->salt, SALT_BYTES, failure) &&
                  reader.hex(6, "xchacha20poly1305-nonce", "the nonce", parsed->nonce,
                             NONCE_BYTES, failure) &&
                  reader.hex(7, "sealed-seed", "the sealed seed", parsed->sealed_seed,
                             SEALED_SEED_BYTES, failure) &&
                  reader.end(7, failure);
        parsed->memlimit = (size_t)memlimit;
        return ok;
    }
    const std::string headers =
        std::string("\"") + PLAIN_HEADER + "\" or \"" + SEALED_HEADER + "\"";
    if (reader.line_begins(1, HEADER_STEM))
        return reader.refuse(
            1, ": a secret key of a format this qd-release does not know; expected " + headers,
            failure);
    return reader.refuse(1, ": expected " + headers +
                                ": it is not a qd-release secret key (made by 'qd-release keygen')",
                         failure);
}

// The key of a parsed text; a sealed one needs its passphrase.
static bool open_secret_key(const ParsedSecretKey& parsed, const SecretText* passphrase,
                            const std::string& source_name, SecretKey* key, Failure* failure)
{
    // Cleared first, so that key holds zeros if the sealing key cannot be derived; the failures
    // after decryption clear it again. The passphrase may be null for a plain key alone, as it is
    // dereferenced below without a test.
    wipe_secret_key(key);
    if (!parsed.sealed) {
        memcpy(key->seed, parsed.seed, KEY_SEED_BYTES);
        memcpy(key->public_key, parsed.public_key, ED25519_PUBLIC_KEY_BYTES);
        return true;
    }
    uint8_t sealing_key[32];
    if (!derive_sealing_key(*passphrase, parsed.salt, parsed.opslimit, parsed.memlimit,
                            sealing_key, failure))
        return false;
    std::string header = sealed_header_text(parsed.public_key, parsed.opslimit, parsed.memlimit,
                                            parsed.salt, parsed.nonce);
    // The tag fails alike for a wrong passphrase and for a changed file, which is why the message
    // names both.
    bool opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
                      key->seed, NULL, NULL, parsed.sealed_seed, SEALED_SEED_BYTES,
                      (const uint8_t*)header.data(), header.size(), parsed.nonce,
                      sealing_key) == 0;
    sodium_memzero(sealing_key, sizeof sealing_key);
    if (!opened) {
        failure->message = "wrong passphrase for " + source_name + " (key id " +
                           key_id(parsed.public_key) + "), or the file was changed";
        wipe_secret_key(key);
        return false;
    }
    public_key_of(key->seed, key->public_key);
    if (sodium_memcmp(key->public_key, parsed.public_key, ED25519_PUBLIC_KEY_BYTES) != 0) {
        failure->message =
            source_name + ": the sealed seed does not belong to the public key of line 2";
        wipe_secret_key(key);
        return false;
    }
    return true;
}

bool load_secret_key(const SecretSource& key_source, const SecretSource& passphrase_source,
                     SecretKey* key, Failure* failure)
{
    std::string words = describe_source(key_source);
    SecretText text;
    ParsedSecretKey parsed;
    // Judged after the parse, so that a public key given by mistake is reported as that and not as
    // a badly protected secret key.
    std::string shared_by;
    if (!read_key_text(key_source, &text, &shared_by, failure) ||
        !parse_secret_key(text, words, &parsed, failure))
        return false;
    // Refused, not warned about: see docs/keys.md on key files.
    if (!shared_by.empty()) {
        // A plain key's seed is in parsed by now, so it is wiped before the refusal.
        sodium_memzero(&parsed, sizeof parsed);
        failure->message = words + " may be read or written by others than its owner (" +
                           shared_by + "); a secret key must be private to its owner: " +
                           host_make_private_advice(key_source.name);
        return false;
    }
    bool ok;
    if (!parsed.sealed) {
        ok = open_secret_key(parsed, NULL, words, key, failure);
    } else {
        std::string prompt =
            "Passphrase for " + words + " (key id " + key_id(parsed.public_key) + "): ";
        const bool asked = passphrase_source.origin == SecretOrigin::terminal;
        // The break below ends this loop: at the terminal after at most PASSPHRASE_TRIES
        // passphrases, or at once on an empty one; for other sources after the first. Each try
        // gets a SecretText of its own.
        for (int tries = 1;; tries++) {
            SecretText passphrase;
            ok = read_passphrase(passphrase_source, prompt, &passphrase, failure);
            if (!ok && asked)
                failure->message = words + " is sealed with a passphrase, and " +
                                   failure->message +
                                   ": give --passphrase-env NAME or --passphrase-fd N";
            ok = ok && open_secret_key(parsed, &passphrase, words, key, failure);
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
    // Tried as digits before it is taken as a path, so a file whose name is 64 hexadecimal digits
    // needs a path such as ./ in front.
    if (from_hex(argument.data(), argument.size(), public_key, ED25519_PUBLIC_KEY_BYTES))
        return true;
    std::string text;
    if (!read_small_file(argument, MAX_KEY_TEXT_BYTES, &text, failure)) {
        failure->message =
            "the public key is neither 64 hexadecimal digits nor a readable file: " +
            failure->message;
        return false;
    }
    KeyTextReader reader{text.data(), key_lines(text.data(), text.size()), argument};
    bool ok = false;
    if (reader.lines.empty()) {
        failure->message =
            argument + " is empty; expected the public key as 64 hexadecimal digits";
    } else if (reader.line_begins(1, HEADER_STEM)) {
        failure->message =
            argument + " is a secret key; give the public key (the .pub file) instead";
        failure->status = TOOL_USAGE;
    } else {
        ok = reader.hex(1, "", "the public key", public_key, ED25519_PUBLIC_KEY_BYTES, failure) &&
             reader.end(1, failure);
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
    // A key that cannot be loaded leaves signature and public_key unwritten.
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
    // Signing needs libsodium's 64-byte secret key, expanded from the seed for this call. The
    // public half comes from the same expansion and not from key.public_key, so it matches the
    // signature.
    crypto_sign_seed_keypair(public_key, secret_key, key.seed);
    crypto_sign_detached(signature, NULL, (const uint8_t*)message.data(), message.size(),
                         secret_key);
    sodium_memzero(secret_key, sizeof secret_key);
}
