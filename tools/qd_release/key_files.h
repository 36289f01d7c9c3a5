// The key files of qd-release.
//
//   NAME.pub  the Ed25519 public key: 64 lower-case hexadecimal digits and a
//             line feed, the form QD_RELEASE_PUBLIC_KEY takes.
//   NAME.key  the secret key, owner-only (mode 0600), in one of two forms,
//             each line ended by a line feed. Its header keeps a public key
//             file from being taken for a secret one.
//
//     Sealed with a passphrase (what keygen writes):
//       QUILLARDEN-RELEASE-SECRET-KEY-2
//       public-key <the public key, 64 hexadecimal digits>
//       argon2id-opslimit <decimal>
//       argon2id-memlimit <decimal, bytes>
//       argon2id-salt <16 bytes: 32 hexadecimal digits>
//       xchacha20poly1305-nonce <24 bytes: 48 hexadecimal digits>
//       sealed-seed <48 bytes: 96 hexadecimal digits>
//     Argon2id (crypto_pwhash, ALG_ARGON2ID13) makes a 32-byte key from the
//     passphrase with the salt and limits given; XChaCha20-Poly1305 (IETF,
//     crypto_aead_xchacha20poly1305_ietf) seals the 32-byte Ed25519 seed with
//     it into 48 bytes, the seed and its tag. The associated data are the six
//     lines before the sealed seed, written as above in lower-case digits, so
//     that a changed limit, salt, nonce or public key fails like a wrong
//     passphrase. The public key line lets a sealed key show its key id.
//
//     Plain (keygen --no-passphrase, for keys kept in a CI secret store):
//       QUILLARDEN-RELEASE-SECRET-KEY-1
//       <the 32-byte Ed25519 seed, 64 hexadecimal digits>
//
// Reading is lenient where that is harmless: a missing final line feed, CR LF
// line ends, blanks (spaces, tabs) at the end of a line, empty lines at the
// end and upper-case hexadecimal digits are all read. Anything else is
// refused with a message naming the line and what was expected there, never
// quoting the file.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/qd_release/output.h"
#include "tools/qd_release/secret_input.h"
#include "verify/ed25519_check.h"

static constexpr size_t KEY_SEED_BYTES = 32;

// The key id: a short fingerprint that tells public keys apart at a glance.
// It is the first 8 bytes of BLAKE2b-256 (libsodium's crypto_generichash with
// its default 32-byte output, no key) of the 32 bytes of the public key,
// written as 16 lower-case hexadecimal digits. With coreutils:
//   xxd -r -p NAME.pub | b2sum -l 256 | cut -c 1-16
// It names a key; it does not authenticate one: compare the whole key where
// that matters.
std::string key_id(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES]);

// A secret key in memory. wipe_secret_key clears it.
struct SecretKey {
    uint8_t seed[KEY_SEED_BYTES];
    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES];
};
void wipe_secret_key(SecretKey* key);

// A fresh key pair from libsodium's random generator.
void make_secret_key(SecretKey* key);

// The texts of the key files: the secret key plain when passphrase is null,
// else sealed with it. The sealed form draws a fresh salt and nonce; it fails
// only when Argon2id cannot have its memory. The caller wipes text.
std::string public_key_text(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES]);
bool secret_key_text(const SecretKey& key, const SecretText* passphrase, std::string* text,
                     std::string* why);

// Where a secret key is read and the text is a public key instead, or a
// public key is read and the text is a secret key, the failure is a mistake
// of the command line (TOOL_USAGE): the one file was given for the other.

// The whole way from a source to a key: reads the text, asks for the
// passphrase from passphrase_source if the key is sealed, and opens it.
bool load_secret_key(const SecretSource& key_source, const SecretSource& passphrase_source,
                     SecretKey* key, Failure* failure);

// Signs message (pure Ed25519) with a key loaded already: the 64-byte
// signature and the key's public half. Its copy of the secret is wiped.
void sign_with_loaded_key(const SecretKey& key, const std::string& message, uint8_t signature[64],
                          uint8_t public_key[ED25519_PUBLIC_KEY_BYTES]);

// Signs message (pure Ed25519) with the key from key_source, its passphrase
// from passphrase_source if it is sealed: the 64-byte signature and the key's
// public half. Every copy of the secret is wiped before it returns.
bool sign_with_secret_key(const SecretSource& key_source, const SecretSource& passphrase_source,
                          const std::string& message, uint8_t signature[64],
                          uint8_t public_key[ED25519_PUBLIC_KEY_BYTES], Failure* failure);

// A PUBKEY argument: 64 hexadecimal digits (either case), or a file holding
// them, read as leniently as a secret key file.
bool read_public_key(const std::string& argument, uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                     Failure* failure);
