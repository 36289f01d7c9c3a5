// The steps of the commands that the release command runs in one, where a
// step needs more than the command's exit status.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/qd_release/command_line.h"
#include "tools/qd_release/secret_input.h"
#include "verify/ed25519_check.h"

// The operands of a command that signs DIR (sign, release) from its command
// line: DIR, then KEYFILE unless a key option gives the key. false, with
// *status that of the mistake told with help, when they are wrong or two
// sources read one descriptor.
bool signing_operands(const CommandLine& line, const std::string& command, const char* help,
                      SecretSource* key_source, int* status);

// sign's work once its command line is read: signs the manifest of
// directory with the key from key_source (a sealed key's passphrase from
// passphrase_source) when the tree, its excludes left out as manifest leaves
// them out, still matches it and its deliverables trust the key (or
// allow_other_key), then writes the signature. Returns the
// exit status; on TOOL_OK public_key holds the key signed for. help is the
// command's, for a key of the wrong kind.
int sign_directory(const std::string& directory, const std::vector<std::string>& excludes,
                   const SecretSource& key_source, const SecretSource& passphrase_source,
                   bool allow_other_key, const char* help,
                   uint8_t public_key[ED25519_PUBLIC_KEY_BYTES]);
