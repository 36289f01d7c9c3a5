// SHA-256 of a release file, through OpenSSL.
#pragma once

#include <stdint.h>

#include <string>

static constexpr size_t SHA256_BYTES = 32;

// Hashes the regular file at path (a link is refused) in a stream. On
// failure why says what went wrong.
bool sha256_file(const std::string& path, uint8_t digest[SHA256_BYTES], std::string* why);
