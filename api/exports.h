// The exported interface of both deliverables, qd_verify.dll and
// Quillarden.exe: C linkage, undecorated names, results 1 (yes) or 0 (no).
// Every buffer stays the caller's; nothing is kept after a call returns.
#pragma once

#include <stdint.h>

#include "platform/wide_string.h"

#ifdef _WIN32
// The module-definition file names the exports and their ordinals.
#define QD_EXPORT
#else
#define QD_EXPORT __attribute__((visibility("default")))
#endif

// The longest message the signature checks accept, inclusive.
static constexpr uint64_t MAX_SIGNED_MESSAGE_BYTES = 2097152;

extern "C" {

// The version of this exported interface: always 1.
QD_EXPORT int qd_security_abi(void);

// Copies the 32 bytes of RELEASE_PUBLIC_KEY to out; a null out does nothing.
QD_EXPORT void qd_get_public_key(uint8_t* out);

// 1 when signature (exactly 64 bytes) is a valid Ed25519 signature of the
// message (at most MAX_SIGNED_MESSAGE_BYTES) under RELEASE_PUBLIC_KEY, else 0.
// The three checks apply one and the same rule.
QD_EXPORT int qd_verify_signature(const uint8_t* message, uint64_t message_len,
                                  const uint8_t* signature, uint64_t signature_len);
QD_EXPORT int verify_execution_permit(const uint8_t* message, uint64_t message_len,
                                      const uint8_t* signature, uint64_t signature_len);
QD_EXPORT int verify_order_ticket(const uint8_t* message, uint64_t message_len,
                                  const uint8_t* signature, uint64_t signature_len);

// 1 when the installation directory root (NUL-terminated UTF-16, absolute,
// no trailing separator) passes the whole release verification, else 0.
// Nothing of the call stays open: the answer holds for the moment it ran.
// On POSIX root is a host path, and one without a Windows form (a name
// holding a backslash) gives 0.
QD_EXPORT int qd_verify_release(const qd_wchar* root);
}
