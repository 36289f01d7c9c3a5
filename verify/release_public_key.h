// The trust anchor of the whole system: the one Ed25519 public key (RFC 8032
// encoding) that the manifest signature and the signature exports are checked
// against. Its value is supplied at build time (QD_RELEASE_PUBLIC_KEY) and
// compiled into read-only data by a generated source file
// (cmake/release_public_key.cpp.in).
//
// The key lives in a record of its own, alone in a read-only section named
// ".qdkey" in both formats (ELF, and PE, whose section names hold at most 8
// bytes), so that a tool finds it through the file's section table instead of
// guessing at loose bytes. The record, 56 bytes, integers little-endian:
//
//   offset  size  field
//        0    16  magic: the ASCII letters "QUILLARDEN-KEY", then two zero bytes
//       16     4  format version: 1
//       20     4  flags: bit 0 set when the build trusts the test key (whose
//                 secret half is in the repository); every other bit zero
//       24    32  the Ed25519 public key
//
// RELEASE_PUBLIC_KEY names the key field of that record, so the code that
// checks signatures reads the very bytes a tool shows, and any link that keeps
// the checks keeps the record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "verify/ed25519_check.h"

// The section name as the compiler's section attribute takes it.
#define RELEASE_KEY_SECTION ".qdkey"
// 14 letters and the literal's two zero bytes: the record's 16-byte magic.
#define RELEASE_KEY_MAGIC "QUILLARDEN-KEY\0"
static constexpr unsigned RELEASE_KEY_MAGIC_BYTES = 16;
static constexpr uint32_t RELEASE_KEY_FORMAT_VERSION = 1;
static constexpr uint32_t RELEASE_KEY_FLAG_TEST_KEY = 1;

struct ReleaseKeyRecord {
    uint8_t magic[RELEASE_KEY_MAGIC_BYTES];
    uint32_t format_version;
    uint32_t flags;
    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES];
};

static_assert(sizeof RELEASE_KEY_MAGIC == RELEASE_KEY_MAGIC_BYTES, "the magic fills its field");
static_assert(sizeof(ReleaseKeyRecord) == 56, "the record's layout as documented");
static_assert(offsetof(ReleaseKeyRecord, format_version) == 16 &&
                  offsetof(ReleaseKeyRecord, flags) == 20 &&
                  offsetof(ReleaseKeyRecord, public_key) == 24,
              "the record's layout as documented");

extern const ReleaseKeyRecord RELEASE_KEY_RECORD;

static constexpr const uint8_t (&RELEASE_PUBLIC_KEY)[ED25519_PUBLIC_KEY_BYTES] =
    RELEASE_KEY_RECORD.public_key;
