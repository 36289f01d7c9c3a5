// The steps of the commands that the release command runs in one, where a
// step needs more than the command's exit status.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/qd_release/secret_input.h"

// sign's work once its command line is read: signs the manifest of
// directory with the key from key_source (a sealed key's passphrase from
// passphrase_source) when the tree still matches it and its deliverables
// trust the key (or allow_other_key), then writes the signature. Returns the
// exit status; on TOOL_OK public_key holds the key signed for. help is the
// command's, for a key of the wrong kind.
int sign_directory(const std::string& directory, const SecretSource& key_source,
                   const SecretSource& passphrase_source, bool allow_other_key, const char* help,
                   uint8_t public_key[32]);
