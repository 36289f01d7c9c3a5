// The key files of qd-release: NAME.pub, the public key, and NAME.key, the
// secret key, sealed with a passphrase or plain, in the forms docs/keys.md
// gives ("Key files and key ids"). Reading is lenient where that is
// harmless; anything else is refused with a message naming the line and what
// was expected there, never quoting the file.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/qd_release/host.h"
#include "tools/qd_release/secret_input.h"
#include "verify/ed25519_check.h"

static constexpr size_t KEY_SEED_BYTES = 32;

// The key id, a short fingerprint of the public key (docs/keys.md gives its
// recipe): it names a key, it does not authenticate one.
std::string key_id(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES]);

struct SecretKey {
    uint8_t seed[KEY_SEED_BYTES];
    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES];
};
void wipe_secret_key(SecretKey* key);

// From libsodium's random generator.
void make_secret_key(SecretKey* key);

std::string public_key_text(const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES]);
// Writes the secret key file directory/name, private to its owner: plain when
// passphrase is null, else sealed with it under a fresh salt and nonce. No
// copy of its text is left in memory.
bool write_secret_key(const std::string& directory, const std::string& name, const SecretKey& key,
                      const SecretText* passphrase, Placing placing, Failure* failure);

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
