// qd-release keygen NAME: a fresh Ed25519 key pair.
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/qd_release/commands.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/tool_output.h"

static const char KEYGEN_HELP[] =
    "Usage: qd-release keygen NAME\n"
    "Makes a new Ed25519 key pair with libsodium's random generator:\n"
    "  NAME.key  the secret key, readable by its owner only (mode 0600). Keep it\n"
    "            offline; whoever has it can sign releases that your builds accept.\n"
    "  NAME.pub  the public key, 64 hexadecimal digits: the value of\n"
    "            QD_RELEASE_PUBLIC_KEY for the build and of PUBKEY for 'check'.\n"
    "Neither file is ever overwritten: if either exists, nothing is written.\n";

int keygen_command(const Arguments& args)
{
    if (asks_for_help(args))
        return print_help(KEYGEN_HELP);
    if (args.size() != 1 || args[0].empty())
        return usage_error("keygen takes one NAME", KEYGEN_HELP);

    const std::string& name = args[0];
    size_t slash = name.rfind('/');
    std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty())
        return usage_error("NAME must not end with '/'", KEYGEN_HELP);
    std::string secret_name = base + ".key";
    std::string public_name = base + ".pub";

    struct stat info;
    for (const std::string& file : {name + ".key", name + ".pub"}) {
        if (lstat(file.c_str(), &info) == 0)
            return refuse(file + " already exists; keygen never overwrites a key");
    }

    uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
    uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
    uint8_t seed[crypto_sign_SEEDBYTES];
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(public_key, secret_key, seed);
    std::string secret_text = secret_key_text(seed);
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(secret_key, sizeof secret_key);

    std::string why;
    bool wrote = write_file_atomically(directory, secret_name, secret_text, 0600,
                                       Replace::never, &why);
    sodium_memzero(&secret_text[0], secret_text.size());
    if (!wrote)
        return refuse(why);
    if (!write_file_atomically(directory, public_name, public_key_text(public_key), 0644,
                               Replace::never, &why)) {
        unlink((name + ".key").c_str());
        return refuse(why);
    }
    printf("wrote %s.key (secret, mode 0600) and %s.pub\n", name.c_str(), name.c_str());
    return TOOL_OK;
}
