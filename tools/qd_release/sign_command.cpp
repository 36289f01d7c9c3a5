// qd-release sign DIR KEYFILE: the detached signature of the manifest.
#include <sodium.h>
#include <stdio.h>

#include "tools/qd_release/commands.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/tool_output.h"
#include "verify/verify.h"

static const char SIGN_HELP[] =
    "Usage: qd-release sign DIR KEYFILE\n"
    "Signs DIR/native-integrity.txt, byte for byte, with the secret key in KEYFILE\n"
    "(made by 'qd-release keygen') and writes the 64-byte Ed25519 signature to\n"
    "DIR/native-integrity.sig, replacing an older one. Run it after every\n"
    "'qd-release manifest'.\n";

int sign_command(const Arguments& args)
{
    if (asks_for_help(args))
        return print_help(SIGN_HELP);
    if (args.size() != 2)
        return usage_error("sign takes DIR and KEYFILE", SIGN_HELP);
    const std::string& directory = args[0];

    std::string manifest;
    std::string why;
    if (!read_small_file(join_path(directory, manifest_file_name()), MAX_MANIFEST_BYTES,
                         &manifest, &why))
        return refuse(why + " (run 'qd-release manifest' first)");
    if (manifest.empty())
        return refuse("the manifest in " + directory + " is empty");

    uint8_t seed[crypto_sign_SEEDBYTES];
    if (!read_secret_key(args[1], seed, &why))
        return refuse(why);
    uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
    uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(public_key, secret_key, seed);
    sodium_memzero(seed, sizeof seed);

    uint8_t signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, NULL, (const uint8_t*)manifest.data(), manifest.size(),
                         secret_key);
    sodium_memzero(secret_key, sizeof secret_key);

    if (!write_file_atomically(directory, signature_file_name(),
                               std::string((const char*)signature, sizeof signature), 0644,
                               Replace::allowed, &why))
        return refuse(why);
    printf("wrote %s for the public key %s\n",
           join_path(directory, signature_file_name()).c_str(),
           hex_text(public_key, sizeof public_key).c_str());
    return TOOL_OK;
}
