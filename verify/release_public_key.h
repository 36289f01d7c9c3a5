// The trust anchor of the whole system: the one Ed25519 public key (RFC 8032
// encoding) that the manifest signature and the signature exports are checked
// against. Its value is supplied at build time (QD_RELEASE_PUBLIC_KEY) and
// compiled into read-only data by a generated source file.
#pragma once

#include <stdint.h>

static constexpr unsigned RELEASE_PUBLIC_KEY_BYTES = 32;

extern const uint8_t RELEASE_PUBLIC_KEY[RELEASE_PUBLIC_KEY_BYTES];
