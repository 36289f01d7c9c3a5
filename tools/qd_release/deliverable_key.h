// The compiled-in key of a deliverable, read from its key record (the
// ".qdkey" section that verify/release_public_key.h describes) through the
// file's section table, and the check that an installation's deliverables
// trust the key it is signed for.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/qd_release/executable_file.h"

struct DeliverableKey {
    uint8_t public_key[32];
    uint32_t flags;
    bool test_key; // the build trusts the test key, whose secret half is public
};

// The record of an open file. Refused, with why: no ".qdkey" section or more
// than one, a section that is writable or not loaded, or one that does not
// begin with a whole record of format version 1 and known flags.
bool read_key_record(const ExecutableFile& file, DeliverableKey* key, std::string* why);

// Opens the file at path and reads its record; why begins with the path.
bool read_deliverable_key(const std::string& path, DeliverableKey* key, std::string* why);

// For check: prints the key id checked against, then whether Quillarden.exe
// and qd_verify.dll in root trust that key (a test-key build named as such).
// false, with each file that does not trust it named on standard error, when
// the launcher or the library in root would refuse a release signed for
// public_key.
bool deliverables_trust_key(const std::string& root, const uint8_t public_key[32]);
