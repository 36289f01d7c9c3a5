// Why the verification refused an installation, in words. The verification
// itself reports nothing, so after it has said no, this pass goes over the
// installation once more in the verification's order, with the same rules
// (path rules, manifest format, libsodium's signature check, SHA-256), and
// names the first check that fails.
#pragma once

#include <stdint.h>

#include <string>

// root: the absolute path that was verified, UTF-8, without a trailing '/'.
std::string diagnose_refusal(const std::string& root, const uint8_t public_key[32]);
