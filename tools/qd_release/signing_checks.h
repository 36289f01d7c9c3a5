// What sign makes sure of before it writes a signature: that the tree still
// holds what the manifest lists, and that the deliverables of the tree trust
// the key it signs with. A signature of anything else is one the launcher
// refuses.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "verify/ed25519_check.h"

// Whether the tree in directory still matches manifest (its bytes): the
// manifest that 'qd-release manifest' with these excludes would write now,
// made by that command's own code, lists the same paths with the same
// digests. When not,
// every file added, removed or changed since, or every problem that keeps
// the tree from having a manifest, is named on standard error; false.
bool tree_matches_manifest(const std::string& directory, const std::vector<std::string>& excludes,
                           const std::string& manifest);

// Whether Quillarden.exe and qd_verify.dll in directory trust public_key,
// the key being signed with. Each that does not, or whose key cannot be
// read, is named on standard error with the key ids: as a warning when
// allow_other_key (true then), else as the refusal (false).
bool deliverables_trust_signer(const std::string& directory, const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                               bool allow_other_key);
