// Files with known SHA-256 digests for the digest tests, the same on both
// builds (the Windows build has no second SHA-256 to compare with).
#pragma once

#include <stdint.h>

#include <array>
#include <string>

typedef std::array<uint8_t, 32> Digest;

// n bytes of a fixed pattern, byte i being (31 i + 7) mod 256.
std::string pattern_bytes(size_t n);
// 64 lower-case hexadecimal digits to 32 bytes.
Digest digest_from_hex(const char* hex);

// SHA-256 of empty input, and of pattern_bytes(n) for the sizes below.
extern const char* const SHA256_EMPTY;
struct PatternDigest {
    size_t size;
    const char* sha256;
};
extern const PatternDigest PATTERN_DIGESTS[5];
