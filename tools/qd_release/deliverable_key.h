// The compiled-in key of a deliverable, read from its key record (the
// ".qdkey" section that verify/release_public_key.h describes) through the
// file's section table, and the check that an installation's deliverables
// trust the key it is signed for.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/qd_release/executable_file.h"
#include "verify/ed25519_check.h"

struct DeliverableKey {
    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES];
    uint32_t flags;
    bool test_key; // the build trusts the test key, whose secret half is public
};

// The record of an open file, read where the loader maps the section from.
// Refused: no ".qdkey" section or more than one, a section that is
// writable or not loaded, one that the loader maps from elsewhere than its
// header says (loaded_section_bytes), one that does not begin with a whole
// record of format version 1 and known flags, or the record's magic anywhere
// else in the file.
bool read_key_record(const ExecutableFile& file, DeliverableKey* key, Failure* failure);

// Opens the file at path and reads its record; the failure's message begins
// with the path.
bool read_deliverable_key(const std::string& path, DeliverableKey* key, Failure* failure);

// What one deliverable in an installation trusts, for check.
struct DeliverableTrust {
    std::string file;    // "Quillarden.exe", "qd_verify.dll"
    bool read;           // its key record was read
    DeliverableKey key;  // when read
    bool trusts;         // read, and its key is the one checked against
    const char* failure; // when it does not trust: "DELIVERABLE_KEY_UNREAD" or "DELIVERABLE_OTHER_KEY"
    std::string problem; // when it does not trust: why, in words, naming the file
    std::string consequence; // what it would do with a release signed for another key
};

// Whether Quillarden.exe and qd_verify.dll in root trust public_key: the
// launcher or the library of root refuses a release signed for another key.
std::vector<DeliverableTrust> deliverables_trust(const std::string& root,
                                                 const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES]);

// A deliverable of an installation that is not byte for byte the one of a
// build of the same sources: what no reading of the key record can show
// (code patched to read its key from elsewhere).
struct DeliverableDifference {
    std::string file;    // "Quillarden.exe", "qd_verify.dll"
    std::string problem; // in words, naming the file
};

// Compares Quillarden.exe and qd_verify.dll of root with those of
// reference_root, an installation, an install prefix (its bin/) or a build
// directory (Quillarden.exe in launcher/): one difference for each that
// differs or cannot be read, and into compared, for each that is the same,
// which file it was compared with. A PE file is compared as Authenticode
// hashes it, without its CheckSum, its Certificate Table entry and its
// certificate table, so that a file signed after the reference build was
// made still compares: the words say that its signature was left out.
std::vector<DeliverableDifference> deliverables_differing(const std::string& root,
                                                          const std::string& reference_root,
                                                          std::vector<std::string>* compared);

// "key id X", and " (a TEST-KEY build)" for one.
std::string describe_key(const DeliverableKey& key);
