#include "tools/qd_release/signing_checks.h"

#include <stdio.h>

#include "tools/qd_release/deliverable_key.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/manifest_changes.h"
#include "tools/qd_release/manifest_entries.h"
#include "tools/qd_release/refusal_text.h"
#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/text.h"
#include "tools/qd_release/tree_manifest.h"

static bool refused(const std::string& message)
{
    fprintf(stderr, "qd-release: not signed: %s\n", message.c_str());
    return false;
}

bool tree_matches_manifest(const std::string& directory, const std::vector<std::string>& excludes,
                           const std::string& manifest)
{
    std::string root = directory;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::vector<ManifestEntry> listed;
    std::string why;
    if (!read_manifest_entries(manifest, &listed, &why))
        return refused("the manifest in " + directory + " cannot be read as one: " + why +
                       "; run 'qd-release manifest' again");
    TreeManifest made;
    if (!make_tree_manifest(root, excludes, OutputLevel::normal, &made)) {
        if (!made.refusal.empty())
            return refused(made.refusal);
        for (const ManifestProblem& problem : made.problems)
            fprintf(stderr, "qd-release: not signed: %s\n", problem.message.c_str());
        return refused(counted(made.problems.size(), "problem", "problems") + " in " + directory +
                       ", which 'qd-release manifest' refuses; nothing was written");
    }
    std::vector<ManifestEntry> present;
    if (!read_manifest_entries(made.text, &present, &why))
        return refused(why);
    std::vector<PathChange> changes = changes_between(listed, present);
    if (changes.empty())
        return true;
    for (const PathChange& change : changes)
        fprintf(stderr, "qd-release: not signed: %s %s since the manifest was written\n",
                quoted(change.path).c_str(), change_word(change.change));
    return refused(directory + " no longer matches its manifest (" +
                   number_text(changes.size()) + (changes.size() == 1 ? " file differs" : " files differ") +
                   "): run 'qd-release manifest' again; nothing was written");
}

bool deliverables_trust_signer(const std::string& directory, const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                               bool allow_other_key)
{
    const char* label = allow_other_key ? "warning" : "not signed";
    size_t untrusting = 0;
    for (const DeliverableTrust& trust : deliverables_trust(directory, public_key)) {
        if (trust.trusts)
            continue;
        untrusting++;
        if (!trust.read)
            fprintf(stderr, "qd-release: %s: which key %s trusts cannot be told: %s\n", label,
                    trust.file.c_str(), trust.problem.c_str());
        else
            fprintf(stderr, "qd-release: %s: %s trusts %s, not key id %s, the key this signs with: %s\n",
                    label, trust.file.c_str(), describe_key(trust.key).c_str(),
                    key_id(public_key).c_str(), trust.consequence.c_str());
    }
    if (untrusting == 0)
        return true;
    if (allow_other_key) {
        fprintf(stderr, "qd-release: warning: signing anyway (--allow-other-key): the release "
                        "verifies only once its deliverables are replaced by ones that trust "
                        "key id %s\n",
                key_id(public_key).c_str());
        return true;
    }
    return refused("the deliverables of " + directory + " do not trust the key this signs with; "
                   "nothing was written (--allow-other-key signs anyway, for deliverables "
                   "replaced later)");
}
