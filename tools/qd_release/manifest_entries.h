// Reading a manifest's entries in the tool (diff, and check's progress) by
// the verification's own format (verify/manifest_format.h), the paths
// through its own rules (accept_entry_path) and no path listed twice under
// its comparison (ASCII letter case folded).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "verify/verify.h"

struct ManifestEntry {
    std::string path; // UTF-8, '/'
    uint8_t digest[SHA256_DIGEST_BYTES];
    uint32_t line;    // 1-based, the header being line 1
};

// The entries of the manifest text, in its order. false, with why naming the
// line, for a text that the verification would refuse for its form.
bool read_manifest_entries(const std::string& text, std::vector<ManifestEntry>* entries,
                           std::string* why);
