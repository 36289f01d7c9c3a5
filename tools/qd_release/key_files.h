// The key files of qd-release.
//
//   NAME.pub  the Ed25519 public key: 64 lower-case hexadecimal digits and a
//             line feed, the form QD_RELEASE_PUBLIC_KEY takes.
//   NAME.key  the secret: the line "QUILLARDEN-RELEASE-SECRET-KEY-1", then the
//             32-byte Ed25519 seed as 64 lower-case hexadecimal digits, each
//             line ended by a line feed. Owner-only (0600). The header keeps a
//             public key file from being taken for a secret one.
#pragma once

#include <stdint.h>

#include <string>

static constexpr size_t KEY_SEED_BYTES = 32;
static constexpr size_t PUBLIC_KEY_BYTES = 32;

// Lower-case hexadecimal digits of bytes, through the verification's codec.
std::string hex_text(const uint8_t* bytes, size_t length);
// Exactly 2 * length hexadecimal digits into out; upper-case A-F too when
// upper_case_too, as a PUBKEY argument may be written.
bool hex_bytes(const std::string& text, uint8_t* out, size_t length, bool upper_case_too);

std::string secret_key_text(const uint8_t seed[KEY_SEED_BYTES]);
std::string public_key_text(const uint8_t public_key[PUBLIC_KEY_BYTES]);

// Reads a NAME.key file; on failure why tells what is wrong with it (never
// anything of its contents).
bool read_secret_key(const std::string& path, uint8_t seed[KEY_SEED_BYTES], std::string* why);

// A PUBKEY argument: 64 hexadecimal digits (either case), or a file holding
// them with an optional line feed.
bool read_public_key(const std::string& argument, uint8_t public_key[PUBLIC_KEY_BYTES],
                     std::string* why);
