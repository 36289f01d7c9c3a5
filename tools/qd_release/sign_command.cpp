// qd-release sign DIR KEYFILE: the detached signature of the manifest; and
// qd-release release DIR KEYFILE: manifest, sign and check in one, for the
// common case (the three commands stay for pipelines that split them).
#include <sodium.h>
#include <stdio.h>

#include "tools/qd_release/command_line.h"
#include "tools/qd_release/deliverable_key.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/key_options.h"
#include "tools/qd_release/manifest_entries.h"
#include "tools/qd_release/output.h"
#include "tools/qd_release/refusal_text.h"
#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/text.h"
#include "tools/qd_release/tree_manifest.h"
#include "verify/verify.h"

const char SIGN_HELP[] =
    "Usage: qd-release sign [--allow-other-key] [--exclude PATTERN]... [PASSPHRASE OPTION]\n"
    "                       DIR KEYFILE\n"
    "       qd-release sign [--allow-other-key] [--exclude PATTERN]... [PASSPHRASE OPTION]\n"
    "                       DIR -\n"
    "       qd-release sign [--allow-other-key] [--exclude PATTERN]... [PASSPHRASE OPTION]\n"
    "                       (--key-env NAME | --key-fd N) DIR\n"
    "Signs DIR/native-integrity.txt, byte for byte, with the secret key (made by\n"
    "'qd-release keygen') and writes the 64-byte Ed25519 signature to\n"
    "DIR/native-integrity.sig, replacing an older one. Run it after every\n"
    "'qd-release manifest'. It refuses, and writes nothing, when the tree no\n"
    "longer matches the manifest (naming each file added, removed or changed\n"
    "since) or when DIR's Quillarden.exe or qd_verify.dll trusts another key than\n"
    "the one it signs with (naming the key ids): the launcher would refuse either.\n"
    "The secret key comes from KEYFILE, a file that only its owner may read (chmod\n"
    "600), from standard input (-), or from a key option; a key sealed with a\n"
    "passphrase needs it, asked on the terminal without echo unless a PASSPHRASE\n"
    "OPTION gives it. Prints the public key and the key id it signed for.\n";

const char RELEASE_HELP[] =
    "Usage: qd-release release [--exclude PATTERN]... [PASSPHRASE OPTION] DIR KEYFILE\n"
    "       qd-release release [--exclude PATTERN]... [PASSPHRASE OPTION] DIR -\n"
    "       qd-release release [--exclude PATTERN]... [PASSPHRASE OPTION]\n"
    "                          (--key-env NAME | --key-fd N) DIR\n"
    "Makes the release in DIR in one: 'qd-release manifest DIR', then 'qd-release\n"
    "sign DIR KEYFILE', then 'qd-release check DIR' against the public half of the\n"
    "key it signed with, and stops at the first of them that refuses, with its exit\n"
    "status. The secret key and its passphrase come as 'qd-release sign' takes them.\n"
    "It signs only for deliverables that trust the key (sign's --allow-other-key is\n"
    "not taken: check would refuse such a release).\n";

// Before a signature is written, sign makes sure that the tree still holds
// what the manifest lists and that its deliverables trust the key: a
// signature of anything else is one the launcher refuses. Each problem is
// named on standard error.
static bool refused(const std::string& message)
{
    note("not signed: " + message);
    return false;
}

static bool tree_matches_manifest(const std::string& directory,
                                  const std::vector<std::string>& excludes,
                                  const std::string& manifest)
{
    std::vector<ManifestEntry> listed;
    Failure failure;
    if (!read_manifest_entries(manifest, &listed, &failure))
        return refused("the manifest in " + directory + " cannot be read as one: " +
                       failure.message + "; run 'qd-release manifest' again");
    TreeManifest made;
    if (!make_tree_manifest(without_trailing_slashes(directory), excludes, OutputLevel::normal,
                            &made, &failure)) {
        if (!failure.message.empty())
            return refused(failure.message);
        for (const ManifestProblem& problem : made.problems)
            refused(problem.message);
        return refused(counted(made.problems.size(), "problem", "problems") + " in " + directory +
                       ", which 'qd-release manifest' refuses; nothing was written");
    }
    std::vector<ManifestEntry> present;
    if (!read_manifest_entries(made.text, &present, &failure))
        return refused(failure.message);
    std::vector<PathChange> changes = changes_between(listed, present);
    if (changes.empty())
        return true;
    for (const PathChange& change : changes)
        refused(quoted(change.path) + " " + change_word(change.change) +
                " since the manifest was written");
    return refused(directory + " no longer matches its manifest (" +
                   counted(changes.size(), "file differs", "files differ") +
                   "): run 'qd-release manifest' again; nothing was written");
}

static bool deliverables_trust_signer(const std::string& directory,
                                      const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                                      bool allow_other_key)
{
    const std::string label = allow_other_key ? "warning: " : "not signed: ";
    size_t untrusting = 0;
    for (const DeliverableTrust& trust : deliverables_trust(directory, public_key)) {
        if (trust.trusts)
            continue;
        untrusting++;
        if (!trust.read)
            note(label + "which key " + trust.file + " trusts cannot be told: " + trust.problem);
        else
            note(label + trust.file + " trusts " + describe_key(trust.key) + ", not key id " +
                 key_id(public_key) + ", the key this signs with: " + trust.consequence);
    }
    if (untrusting == 0)
        return true;
    if (allow_other_key) {
        warn("signing anyway (--allow-other-key): the release verifies only once its "
             "deliverables are replaced by ones that trust key id " + key_id(public_key));
        return true;
    }
    return refused("the deliverables of " + directory + " do not trust the key this signs with; "
                   "nothing was written (--allow-other-key signs anyway, for deliverables "
                   "replaced later)");
}

// DIR, then KEYFILE unless a key option gives the key. false, with the
// mistake of the command line, when they are wrong or two sources read one
// descriptor.
static bool signing_operands(const CommandLine& line, const std::string& command,
                             SecretSource* key_source, Failure* failure)
{
    const KeyOptions& options = line.keys;
    if (line.operands.size() != (options.key_given ? 1u : 2u) || line.operands[0].empty()) {
        failure->message = options.key_given ? command + " takes DIR beside --key-env or --key-fd"
                                             : command + " takes DIR and KEYFILE";
    } else if (!options.key_given && file_and_directory(line.operands[0], line.operands[1])) {
        failure->message = "the operands are swapped: " + command + " takes DIR, then KEYFILE "
                           "('qd-release " + command + " " + line.operands[1] + " " +
                           line.operands[0] + "')";
    } else {
        *key_source = options.key_given ? options.key : key_operand_source(line.operands[1]);
        if (sources_apart({key_source, &options.passphrase}, failure))
            return true;
    }
    failure->status = TOOL_USAGE;
    return false;
}

// sign's work once its command line is read, with the key loaded already
// (release) or, when loaded is null, loaded from the sources once the
// manifest is read. Returns the exit status; on TOOL_OK public_key holds the
// key signed for, which release checks against.
static int sign_directory(const std::string& directory, const std::vector<std::string>& excludes,
                          const SecretKey* loaded, const SecretSource& key_source,
                          const SecretSource& passphrase_source, bool allow_other_key,
                          const char* help, uint8_t public_key[ED25519_PUBLIC_KEY_BYTES])
{
    Failure failure;
    std::string manifest;
    if (!read_small_file(join_path(directory, manifest_file_name()), MAX_MANIFEST_BYTES,
                         &manifest, &failure))
        return refuse(failure.message + " (run 'qd-release manifest' first)");
    if (manifest.empty())
        return refuse("the manifest in " + directory + " is empty");

    uint8_t signature[crypto_sign_BYTES];
    if (loaded != NULL)
        sign_with_loaded_key(*loaded, manifest, signature, public_key);
    else if (!sign_with_secret_key(key_source, passphrase_source, manifest, signature, public_key,
                                   &failure))
        return fail(failure, help);
    // Both are told, whichever refuses.
    const bool trusted = deliverables_trust_signer(directory, public_key, allow_other_key);
    if (!tree_matches_manifest(directory, excludes, manifest) || !trusted)
        return TOOL_REFUSED;

    if (!write_file_atomically(directory, signature_file_name(),
                               std::string((const char*)signature, sizeof signature),
                               Privacy::shared, Placing::replace, &failure))
        return refuse(failure.message);
    printf("wrote %s for the public key %s (key id %s)\n",
           join_path(directory, signature_file_name()).c_str(),
           to_hex(public_key, ED25519_PUBLIC_KEY_BYTES).c_str(), key_id(public_key).c_str());
    return TOOL_OK;
}

int sign_command(const CommandLine& line)
{
    SecretSource key_source;
    Failure failure;
    if (!signing_operands(line, "sign", &key_source, &failure))
        return fail(failure, SIGN_HELP);
    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES];
    return sign_directory(line.operands[0], line.excludes, NULL, key_source, line.keys.passphrase,
                          line.allow_other_key, SIGN_HELP, public_key);
}

int release_command(const CommandLine& line)
{
    SecretSource key_source;
    Failure failure;
    if (!signing_operands(line, "release", &key_source, &failure))
        return fail(failure, RELEASE_HELP);
    const std::string& directory = line.operands[0];
    // The key first: a key file of the wrong kind is a mistake of the command
    // line, and one that cannot be read or opened a refusal, both to be told
    // before the manifest is written.
    SecretKey key;
    if (!load_secret_key(key_source, line.keys.passphrase, &key, &failure))
        return fail(failure, RELEASE_HELP);
    CommandLine manifest_line;
    manifest_line.excludes = line.excludes;
    manifest_line.operands = {directory};
    int status = write_manifest(manifest_line, true);
    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES];
    if (status == TOOL_OK)
        status = sign_directory(directory, line.excludes, &key, key_source, line.keys.passphrase,
                                false, RELEASE_HELP, public_key);
    wipe_secret_key(&key);
    if (status != TOOL_OK)
        return status;
    CommandLine check_line;
    check_line.operands = {directory, to_hex(public_key, ED25519_PUBLIC_KEY_BYTES)};
    return check_command(check_line);
}
