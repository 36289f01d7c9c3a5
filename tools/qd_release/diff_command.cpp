// qd-release diff OLD NEW: what changed between two signed releases, read
// from their manifests once each signature is verified.
#include <stdio.h>

#include "tools/qd_release/command_line.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/manifest_entries.h"
#include "tools/qd_release/output.h"
#include "tools/qd_release/refusal_text.h"
#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/text.h"
#include "verify/verify.h"

const char DIFF_HELP[] =
    "Usage: qd-release diff [--pubkey PUBKEY] [--json] [--exit-code] OLD NEW\n"
    "Tells what changed from the signed release in OLD to the one in NEW, by their\n"
    "manifests: the files added, removed and changed (listed with another digest),\n"
    "in byte order of their paths. Each manifest's signature is verified first,\n"
    "against PUBKEY when it is given, else against the key compiled into that\n"
    "release's own Quillarden.exe; the output says which key, and whether it is a\n"
    "test-key build. A manifest that is missing, does not verify or is not in the\n"
    "manifest's form is refused. The files themselves are not read: 'qd-release\n"
    "check' verifies them. Exit status 0 whether or not the releases differ,\n"
    "unless --exit-code asks otherwise. --pubkey is the key of both releases.\n";

// One side of the comparison.
struct SignedManifest {
    std::string directory;
    std::vector<ManifestEntry> entries;
    // Filled before the manifest is read, because the signature is checked with it. When its given
    // flag is set the key came from --pubkey, and test_key is then left out of both outputs.
    ReleaseKey key;
};

// The key a release is verified against, in words.
static std::string describe_key_source(const SignedManifest& side)
{
    return "key id " + key_id(side.key.public_key) +
           (side.key.given ? ", the key given"
                           : ", the key of " + join_path(side.directory, utf8_of(LAUNCHER_FILE_NAME)) +
                                 (side.key.test_key ? " (a TEST-KEY build)" : ""));
}

// Reads the manifest of directory and verifies its signature. false, with
// the failure, when either cannot be read, the key cannot be had, the
// signature does not verify or the manifest is not in its form.
static bool read_signed_manifest(const std::string& directory, const uint8_t* given_key,
                                 SignedManifest* side, Failure* failure)
{
    // Set before any step that can fail: describe_key_source builds the launcher's path from it
    // when it words a signature refusal.
    side->directory = directory;
    if (!read_release_key(directory, given_key, &side->key, failure)) {
        failure->message += "; give the key to verify against with --pubkey";
        return false;
    }
    std::string manifest;
    // The manifest is read once into memory, and the same bytes are verified and then parsed.
    // Reading the file again for parsing could list entries that the signature does not cover.
    if (!read_small_file(join_path(directory, manifest_file_name()), MAX_MANIFEST_BYTES, &manifest,
                         failure))
        return false;
    if (!release_signature_holds(directory, manifest, side->key.public_key, failure)) {
        // An empty message means that the check gave no reason of its own, so the plain mismatch
        // is worded here. A message already present tells of another failure and must not be
        // overwritten.
        if (failure->message.empty())
            failure->message = "the manifest of " + directory + " is not signed for " +
                               describe_key_source(*side);
        return false;
    }
    // Parsing comes after the signature check, so entries of an unsigned manifest never reach the
    // comparison.
    if (!read_manifest_entries(manifest, &side->entries, failure)) {
        failure->message = join_path(directory, manifest_file_name()) + ", " + failure->message;
        return false;
    }
    return true;
}

static std::string side_json(const SignedManifest& side)
{
    // test_key is null rather than false for a key from --pubkey: nothing was read from a build,
    // so neither answer would be true.
    return json_object({{"directory", json_string(side.directory)},
                        {"files", json_number(side.entries.size())},
                        {"public_key", json_string(to_hex(side.key.public_key, ED25519_PUBLIC_KEY_BYTES))},
                        {"key_id", json_string(key_id(side.key.public_key))},
                        {"key_source", json_string(side.key.given ? "given" : "deliverable")},
                        {"test_key", side.key.given ? json_null() : json_bool(side.key.test_key)}});
}

// 0, or with --exit-code 1 for releases that differ (as 'diff' and 'git diff
// --exit-code' answer), so that a CI step can ask whether anything changed.
static int compared_status(const CommandLine& line, const std::vector<PathChange>& changes)
{
    // With two changes this gives TOOL_REFUSED under --exit-code and TOOL_OK without it; with no
    // changes it gives TOOL_OK either way.
    return line.exit_code && !changes.empty() ? TOOL_REFUSED : TOOL_OK;
}

// With --exit-code 1 says "they differ": a refusal must not read as that (a
// forged manifest is no change to list), so it is 2, as diff(1) answers
// trouble.
static int refusal_status(const CommandLine& line, int status)
{
    return line.exit_code && status == TOOL_REFUSED ? TOOL_USAGE : status;
}

int diff_command(const CommandLine& line)
{
    if (line.operands.size() != 2 || line.operands[0].empty() || line.operands[1].empty())
        return usage_error("diff takes OLD and NEW", DIFF_HELP);
    // Catches a command such as "--pubkey OLD key.pub NEW", where the option took the directory
    // and the key file became an operand. It runs before the key is read, so the user is told of
    // the swap and not of an unreadable key.
    for (const std::string& operand : line.operands) {
        if (line.pubkey_given && file_and_directory(operand, line.pubkey))
            return usage_error("the operands are swapped: --pubkey takes PUBKEY, not the directory " +
                               line.pubkey + ", and diff takes OLD and NEW, two directories, not " +
                               operand,
                               DIFF_HELP);
    }

    uint8_t given_key[ED25519_PUBLIC_KEY_BYTES];
    Failure failure;
    if (line.pubkey_given && !read_public_key(line.pubkey, given_key, &failure))
        return refusal_status(line, fail(failure, DIFF_HELP, line.json, "diff"));
    // Index 0 is OLD and index 1 is NEW, in the order of the operands. The labels printed below
    // rely on the same order.
    SignedManifest sides[2];
    for (int i = 0; i < 2; i++) {
        Failure unread;
        // The first side that fails ends the run, so when OLD is refused NEW is not read and no
        // partial comparison is printed.
        if (!read_signed_manifest(line.operands[i], line.pubkey_given ? given_key : nullptr,
                                  &sides[i], &unread))
            return refusal_status(line, refuse_run(line.json, "diff", unread.message));
    }
    std::vector<PathChange> changes = changes_between(sides[0].entries, sides[1].entries);
    // Indexed by the numeric value of Change. The summary line prints slot 0 as added, 1 as
    // removed and 2 as changed, so reordering that enumeration or adding a value to it means
    // changing this array, the JSON lists and the summary.
    size_t counts[3] = {0, 0, 0};
    for (const PathChange& change : changes)
        counts[(int)change.change]++;

    if (line.json) {
        std::vector<std::string> lists[3];
        for (const PathChange& change : changes) {
            // An added or removed file is listed by its path alone. Only a changed one has an
            // entry on both sides, which is what the two digests below are read from.
            if (change.change != Change::changed) {
                lists[(int)change.change].push_back(json_string(change.path));
                continue;
            }
            lists[(int)Change::changed].push_back(json_object(
                {{"path", json_string(change.path)},
                 {"old_digest", json_string(to_hex(change.old_entry->digest, SHA256_DIGEST_BYTES))},
                 {"new_digest",
                  json_string(to_hex(change.new_entry->digest, SHA256_DIGEST_BYTES))}}));
        }
        std::vector<JsonField> fields = json_head("diff");
        fields.push_back({"old", side_json(sides[0])});
        fields.push_back({"new", side_json(sides[1])});
        fields.push_back({"added", json_array(lists[(int)Change::added])});
        fields.push_back({"removed", json_array(lists[(int)Change::removed])});
        fields.push_back({"changed", json_array(lists[(int)Change::changed])});
        // Follows the exit status, not the mere presence of changes: releases that differ give
        // true without --exit-code and false with it.
        fields.push_back({"ok", json_bool(compared_status(line, changes) == TOOL_OK)});
        print_json(json_object(fields));
        return compared_status(line, changes);
    }
    const char* labels[2] = {"old", "new"};
    for (int i = 0; i < 2; i++)
        printf("%s: %s, %zu files, signature verified with %s\n", labels[i],
               sides[i].directory.c_str(), sides[i].entries.size(),
               describe_key_source(sides[i]).c_str());
    // Paths come from the manifests, so they are printed through quoted and not as raw text.
    for (const PathChange& change : changes)
        printf("%-8s %s\n", change_word(change.change), quoted(change.path).c_str());
    if (changes.empty())
        printf("no changes\n");
    else
        printf("%s %s: %zu added, %zu removed, %zu changed\n", number_text(changes.size()).c_str(),
               changes.size() == 1 ? "change" : "changes", counts[0], counts[1], counts[2]);
    return compared_status(line, changes);
}
