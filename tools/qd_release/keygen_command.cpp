// qd-release keygen NAME: a fresh Ed25519 key pair.
#include <stdio.h>

#include "tools/qd_release/command_line.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/key_options.h"
#include "tools/qd_release/output.h"

const char KEYGEN_HELP[] =
    "Usage: qd-release keygen [PASSPHRASE OPTION] NAME\n"
    "Makes a new Ed25519 key pair with libsodium's random generator:\n"
    "  NAME.key  the secret key, sealed with a passphrase (Argon2id and\n"
    "            XChaCha20-Poly1305), readable by its owner only (POSIX: mode\n"
    "            0600; Windows: its owner, SYSTEM and Administrators). Keep it\n"
    "            offline; whoever has it and its passphrase can sign releases\n"
    "            that your builds accept.\n"
    "  NAME.pub  the public key, 64 hexadecimal digits: the value of\n"
    "            QD_RELEASE_PUBLIC_KEY for the build and of PUBKEY for 'check'.\n"
    "NAME may end in .key or .pub: 'keygen vendor.key' makes vendor.key and vendor.pub.\n"
    "The passphrase is asked twice on the terminal, without echo (two answers\n"
    "that differ are asked again, three tries in all), unless a PASSPHRASE OPTION\n"
    "says otherwise (--no-passphrase: a CI secret store protects the key instead).\n"
    "Prints the key id, a short fingerprint of the public key. Neither file is\n"
    "ever overwritten: if either exists, nothing is written.\n";

int keygen_command(const CommandLine& line)
{
    const KeyOptions& options = line.keys;
    if (line.operands.size() != 1 || line.operands[0].empty())
        return usage_error("keygen takes one NAME", KEYGEN_HELP);

    std::string name = line.operands[0];
    // "vendor.key" names the pair vendor.key and vendor.pub, not vendor.key.key.
    for (const char* suffix : {".key", ".pub"}) {
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, suffix) == 0) {
            name.resize(name.size() - 4);
            break;
        }
    }
    std::string directory;
    std::string base;
    split_path(name, &directory, &base);
    if (base.empty())
        return usage_error("NAME must name a file, not a directory", KEYGEN_HELP);

    for (const std::string& file : {name + ".key", name + ".pub"}) {
        if (host_entry_status(file).kind != FileKind::missing)
            return refuse(file + " already exists; keygen never overwrites a key");
    }

    SecretText passphrase;
    Failure failure;
    if (!options.no_passphrase &&
        !read_new_passphrase(options.passphrase, "Passphrase for the new key " + name + ".key: ",
                             &passphrase, &failure)) {
        // Answers that differed want another try, not another source.
        if (options.passphrase.origin == SecretOrigin::terminal && !host_has_terminal())
            failure.message += "; give --passphrase-env NAME or --passphrase-fd N, or "
                               "--no-passphrase for a key kept in a CI secret store";
        return refuse(failure.message);
    }

    SecretKey key;
    make_secret_key(&key);
    bool ok = write_secret_key(directory, base + ".key", key,
                               options.no_passphrase ? nullptr : &passphrase,
                               Placing::never_replace, &failure);
    if (ok && !write_file_atomically(directory, base + ".pub", public_key_text(key.public_key),
                                     Privacy::shared, Placing::never_replace, &failure)) {
        host_remove_file(name + ".key");
        ok = false;
    }
    if (!ok) {
        wipe_secret_key(&key);
        return refuse(failure.message);
    }
    printf("wrote %s.key (secret, %s, %s) and %s.pub\n", name.c_str(),
           options.no_passphrase ? "no passphrase" : "sealed with the passphrase",
           host_private_file_words(), name.c_str());
    printf("key id %s\n", key_id(key.public_key).c_str());
    wipe_secret_key(&key);
    return TOOL_OK;
}
