// qd-release passphrase KEYFILE: a secret key under a new passphrase.
#include <stdio.h>

#include "tools/qd_release/command_line.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/key_options.h"
#include "tools/qd_release/output.h"

// usage_error takes the command's name from this text through command_of_help, so it must go on
// beginning with "Usage: " and the command in lower case, followed by a bracket or a capital.
const char PASSPHRASE_HELP[] =
    "Usage: qd-release passphrase [OPTION...] KEYFILE\n"
    "Seals the secret key in KEYFILE with a new passphrase, in place: the key, and\n"
    "so its key id and its public key file, stay the same; the file keeps mode\n"
    "0600 and is replaced only once the new one is written. A key without a\n"
    "passphrase gets one. The current passphrase (of a sealed key) is asked on the\n"
    "terminal, the new one twice, without echo, unless an option gives it.\n";

int passphrase_command(const CommandLine& line)
{
    const KeyOptions& options = line.keys;
    // The new key goes back to the same path, so an empty word or "-", which names no file to
    // replace, is refused.
    if (line.operands.size() != 1 || line.operands[0].empty() || line.operands[0] == "-")
        return usage_error("passphrase takes one KEYFILE", PASSPHRASE_HELP);
    Failure failure;
    // Comes before the key is loaded, so that a clash between the two passphrase options ends the
    // run before either is used.
    if (!sources_apart({&options.passphrase, &options.new_passphrase}, &failure))
        return fail(failure, PASSPHRASE_HELP);
    const std::string& path = line.operands[0];

    SecretKey key;
    if (!load_secret_key(key_operand_source(path), options.passphrase, &key, &failure))
        return fail(failure, PASSPHRASE_HELP);
    SecretText passphrase;
    std::string directory;
    std::string name;
    split_path(path, &directory, &name);
    // The && order matters: if no new passphrase could be read, write_secret_key is not called and
    // KEYFILE is left as it was. With no_passphrase nothing is asked and a null pointer is handed
    // on instead. The result is kept in ok, not returned at once, so that the wipe below runs
    // after a failure too.
    bool ok = (options.no_passphrase ||
               read_new_passphrase(options.new_passphrase, "New passphrase for " + path + ": ",
                                   &passphrase, &failure)) &&
              write_secret_key(directory, name, key, options.no_passphrase ? nullptr : &passphrase,
                               Placing::replace, &failure);
    // Taken before the wipe, because the closing message still needs the id.
    std::string id = key_id(key.public_key);
    wipe_secret_key(&key);
    if (!ok)
        return refuse(failure.message);
    if (options.no_passphrase)
        printf("%s now holds key id %s without a passphrase: keep it in a secret store\n",
               path.c_str(), id.c_str());
    else
        printf("%s now holds key id %s sealed with the new passphrase\n", path.c_str(), id.c_str());
    return TOOL_OK;
}
