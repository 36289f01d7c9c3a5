// qd-release check DIR PUBKEY: the deliverables' verification of DIR, with
// the public key given here instead of the compiled-in one. The verification
// itself notes why it refused; watching it, this command has it go on past
// every failure it may (unless --first asks for the first alone), lists them
// and puts them into words, and shows its progress from the bytes it reads.
#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>

#include "tools/qd_release/command_line.h"
#include "tools/qd_release/deliverable_key.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/manifest_entries.h"
#include "tools/qd_release/output.h"
#include "tools/qd_release/progress.h"
#include "tools/qd_release/refusal_text.h"
#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/text.h"
#include "tools/qd_release/windows_names.h"
#include "verify/verify.h"

// Goes out with the usage errors and with a key that cannot be read. Two of its promises rest on
// code below: a listed name that Windows refuses fails the command even when the verification
// passes, while an unlisted loadable file is a warning and leaves the exit status alone.
const char CHECK_HELP[] =
    "Usage: qd-release check [--first] [--json] [-q | -v] [--reference REF] DIR PUBKEY\n"
    "Verifies the installation in DIR with the launcher's own verification code,\n"
    "against PUBKEY (a .pub file or its 64 hexadecimal digits), and reads the key\n"
    "compiled into DIR's Quillarden.exe and qd_verify.dll: it refuses, naming the\n"
    "file, when either trusts another key (or is a test-key build), since the\n"
    "launcher would then refuse the release. Prints \"verified\", or lists on\n"
    "standard error every failure it finds, as the verification noted it: the\n"
    "manifest line and its rule, each file whose digest differs, each missing or\n"
    "unlisted file, each missing entry, with the check's name in brackets, then\n"
    "their count. A failure that makes going on meaningless (the release files,\n"
    "the signature, the manifest's form, a limit) ends the list. The launcher and\n"
    "the library run the same checks, stop at the first failure and never say why.\n"
    "Beyond them it fails for each listed name that the Windows launcher refuses\n"
    "(one Windows opens as a device, two Windows takes for one), and warns about\n"
    "unlisted files in DIR itself that Windows or an embedded Python would take up\n"
    "(*.dll, *.exe.local, *.manifest, pyvenv.cfg, *._pth).\n";

// The first thousand failures are listed, and the last: this many places of
// them, of which the last, once they are full, takes each later failure in
// turn; those it displaces are counted.
static constexpr uint32_t FAILURES_LISTED = 1001;

// check's watch of the verification (VerifyObserver).
struct CheckWatch {
    // first_only and progress have no default value: both must be set before the watch is given to
    // the observer, since the callbacks read them unchecked.
    bool first_only;
    std::vector<Refusal> listed;
    // Failures met are listed.size() + not_listed, as long as this count has not stopped at
    // UINT32_MAX.
    uint32_t not_listed = 0;
    Progress* progress;
    uint64_t bytes_read = 0;
};

// Keeps memory bounded however broken the tree is, and still keeps the newest failure, which
// check_command needs last to tell how the verification ended. With 1005 failures, the first 1001
// are pushed, then numbers 1002 to 1005 overwrite the last place in turn: numbers 1 to 1000 and
// 1005 stay, and not_listed is 4.
static void list_failure(CheckWatch* watch, const Refusal& note)
{
    if (watch->listed.size() < FAILURES_LISTED) {
        watch->listed.push_back(note);
        return;
    }
    watch->listed.back() = note;
    if (watch->not_listed < UINT32_MAX)
        watch->not_listed++;
}

// The observer's answer to a failure that the verification could pass: 1 goes on, 0 ends it there.
// With --first nothing is listed here, because the failure that ends the verification comes back
// in check_command's refusal and is listed from there; listing it here too would show it twice.
static int goes_past(void* context, const Refusal* note)
{
    CheckWatch* watch = (CheckWatch*)context;
    if (watch->first_only)
        return 0;
    list_failure(watch, *note);
    return 1;
}

// The observer is told the size of each read, the progress wants the sum so far, so the running
// total lives in the watch. It may pass the size estimated by listed_work, for instance when a
// file grew in between.
static void count_bytes_read(void* context, uint32_t bytes)
{
    CheckWatch* watch = (CheckWatch*)context;
    watch->bytes_read += bytes;
    progress_update(watch->progress, watch->bytes_read);
}

// The values index FAILURE_KIND_TEXT and the counts in check_command, so a new kind goes before
// FAILURE_KINDS and needs its row in the table at the same position; a row left out would be null
// pointers. VERIFICATION must stay first, since the counts start with the dropped failures in
// place 0.
enum FailureKind { VERIFICATION, WINDOWS_NAME, DELIVERABLE, REFERENCE, FAILURE_KINDS };

// Each kind's name in the JSON, and its words in the count that ends the list.
static const struct {
    const char* name;
    const char* counted;
} FAILURE_KIND_TEXT[FAILURE_KINDS] = {
    {"verification", " found by the verification"},
    {"windows_name", " in names Windows makes its own"},
    {"deliverable", " in the deliverables' keys"},
    {"reference", " against the reference build"},
};

// One failure of whatever source, in the form that both the JSON and the final count use. line and
// system_error are 0 where the source has none, as for a deliverable or a reference difference.
struct CheckFailure {
    FailureKind kind;
    std::string reason;
    std::string path;
    uint32_t line;
    DWORD system_error;
    std::string message;
};

static std::string failure_json(const CheckFailure& failure)
{
    return json_object({{"kind", json_string(FAILURE_KIND_TEXT[failure.kind].name)},
                        {"reason", json_string(failure.reason)},
                        {"path", json_string(failure.path)},
                        {"line", json_number(failure.line)},
                        {"system_error", json_number(failure.system_error)},
                        {"message", json_string(failure.message)}});
}

// The key's fields hold something only when the key was read, so without it they become null
// rather than a false or an empty text that would pass for a finding. trusts_key is written either
// way.
static std::string deliverable_json(const DeliverableTrust& trust)
{
    return json_object(
        {{"file", json_string(trust.file)},
         {"key_read", json_bool(trust.read)},
         {"public_key", trust.read ? json_string(to_hex(trust.key.public_key, ED25519_PUBLIC_KEY_BYTES))
                                   : json_null()},
         {"key_id", trust.read ? json_string(key_id(trust.key.public_key)) : json_null()},
         {"test_key", trust.read ? json_bool(trust.key.test_key) : json_null()},
         {"trusts_key", json_bool(trust.trusts)}});
}

// The entries of root's manifest, for what check tells beside the
// verification, root's tree, read once, and the bytes the verification will
// read, for the progress: the manifest, its signature and the listed files
// as the listing sizes them. false when the manifest cannot be read as one
// (the verification will say why).
static bool listed_work(const std::string& root, std::vector<ManifestEntry>* entries,
                        std::vector<TreeEntry>* tree, uint64_t* bytes)
{
    std::string text;
    // Filled by the calls below and then dropped: a problem met here only costs the progress its
    // estimate, and must not be reported ahead of the verification's own account.
    Failure unread; // the verification tells why
    if (!read_small_file(join_path(root, manifest_file_name()), MAX_MANIFEST_BYTES, &text,
                         &unread) ||
        !read_manifest_entries(text, entries, &unread)) {
        // A manifest that breaks off midway may have left entries behind; cleared, they cannot
        // feed the file count or the Windows name check with half a list.
        entries->clear();
        return false;
    }
    // The result is not looked at: files missing from the listing just count as 0 bytes below.
    list_tree(root, tree, &unread);
    std::map<std::string, uint64_t> sizes;
    for (const TreeEntry& file : *tree) {
        if (file.kind == EntryKind::file)
            sizes[fold_ascii(file.path)] = file.size;
    }
    *bytes = text.size() + ED25519_SIGNATURE_BYTES;
    // Paths are matched with ASCII case folded on both sides, so an entry "Lib/A.py" finds the
    // file "lib/a.py". A manifest of 300 bytes listing files of 1000 and 2000 bytes gives 300 + 64
    // + 3000 = 3364.
    for (const ManifestEntry& entry : *entries) {
        auto size = sizes.find(fold_ascii(entry.path));
        *bytes += size == sizes.end() ? 0 : size->second;
    }
    return true;
}

// The manifest's entries that the Windows launcher refuses, though the
// verification here passes them: listed beside its failures, in the
// manifest's order.
static void add_windows_name_failures(const std::vector<ManifestEntry>& entries,
                                      std::vector<CheckFailure>* failures)
{
    // Shared by all the entries: a name that clashes with an earlier one can only be recognised if
    // the earlier ones are remembered, so it must not be made anew in the loop.
    WindowsNamesSeen seen;
    std::vector<ManifestProblem> found;
    for (const ManifestEntry& entry : entries)
        add_windows_name_problems(entry.path, entry.line, &seen, &found);
    for (const ManifestProblem& problem : found) {
        note(problem.message + " [" + problem.problem + "]");
        failures->push_back(
            {WINDOWS_NAME, problem.problem, problem.path, problem.line, 0, problem.message});
    }
}

// Gives an empty array when there is nothing to warn about, which is also the case when the
// manifest could not be read and no comparison was made.
static std::string unlisted_loadable_json(const std::vector<UnlistedLoadable>& loadable)
{
    std::vector<std::string> warnings;
    for (const UnlistedLoadable& unlisted : loadable)
        warnings.push_back(json_object({{"warning", json_string("UNLISTED_LOADABLE")},
                                        {"path", json_string(unlisted.name)},
                                        {"message", json_string(unlisted.message)}}));
    return json_array(warnings);
}

int check_command(const CommandLine& line)
{
    if (line.operands.size() != 2 || line.operands[0].empty())
        return usage_error("check takes DIR and PUBKEY", CHECK_HELP);
    // Caught before the key is read, since swapped operands would otherwise end in a complaint
    // about the key that does not point to the mistake. The message spells out the command with
    // the two exchanged.
    if (file_and_directory(line.operands[0], line.operands[1]))
        return usage_error("the operands are swapped: check takes DIR, then PUBKEY ('qd-release "
                           "check " + line.operands[1] + " " + line.operands[0] + "')",
                           CHECK_HELP);
    if (line.reference_given && line.reference.empty())
        return usage_error("--reference needs a directory", CHECK_HELP);

    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES];
    Failure failure;
    if (!read_public_key(line.operands[1], public_key, &failure))
        return fail(failure, CHECK_HELP, line.json, "check");
    // Works from an absolute path, and refuses the file system's root as well as a path that
    // cannot be made absolute. From here on a refusal is no usage error, so it goes through
    // refuse_run, which honours --json.
    std::string root = absolute_root(line.operands[0]);
    if (root.empty() || root == "/")
        return refuse_run(line.json, "check",
                          "cannot verify " + line.operands[0] + " as an installation directory");
    const std::string not_installation = installation_root_problem(line.operands[0], root);
    if (!not_installation.empty())
        return refuse_run(line.json, "check", not_installation);
    std::unique_ptr<qd_wchar[]> wide_root(new qd_wchar[PATH_BUFFER_UNITS]);
    std::string unconverted = to_wide_root(root, wide_root.get());
    if (!unconverted.empty())
        return refuse_run(line.json, "check", unconverted);

    // A note holds a path buffer: on the heap.
    std::unique_ptr<Refusal> refusal(new Refusal());
    std::vector<ManifestEntry> entries;
    std::vector<TreeEntry> tree;
    uint64_t bytes = 0;
    // When false, entries is empty and bytes is 0: the progress is silenced, as it has no total to
    // measure against, and the unlisted files are not looked for, since with no list every file
    // would seem unlisted.
    bool sized = listed_work(root, &entries, &tree, &bytes);
    const uint64_t files = entries.size();
    Progress progress;
    progress_begin(&progress, sized ? line.level : OutputLevel::quiet,
                   files >= PROGRESS_FROM_FILES || bytes >= PROGRESS_FROM_BYTES,
                   "verifying " + counted(files, "listed file", "listed files") + ", " +
                       counted(bytes, "byte", "bytes"),
                   "read", bytes, "bytes");
    CheckWatch watch;
    // --first shortens the verification alone. The Windows names, the deliverables' keys and the
    // reference are still checked in full and can add failures of their own.
    watch.first_only = line.first;
    watch.progress = &progress;
    // Holds a pointer to watch, which must therefore outlive the verification call.
    const VerifyObserver observer = {goes_past, count_bytes_read, &watch};
    PinnedRelease* record =
        verify_installation_observed(wide_root.get(), public_key, refusal.get(), &observer);
    // Cut to the estimate, so that the progress cannot end beyond its own total.
    progress_end(&progress, std::min(watch.bytes_read, bytes));
    const bool verified = record != NULL;
    // Only the fact that a record came back matters here; the record itself must be given up
    // again.
    if (verified)
        unpin_release(record);
    // The failure that ended the verification, when one did, is noted last.
    if (!verified && refusal->reason != NOT_REFUSED)
        list_failure(&watch, *refusal);

    // Filled from the notes first and printed before other kinds are added: the loop below takes
    // the last element for the verification's last note when it places the line about dropped
    // failures.
    std::vector<CheckFailure> failures;
    const std::vector<Refusal>& notes = watch.listed;
    for (const Refusal& noted : notes)
        failures.push_back({VERIFICATION, refusal_reason_name(noted.reason), refusal_path(noted),
                            noted.manifest_line, noted.system_error,
                            describe_refusal(noted, root, public_key)});
    // The note that lost its place to later ones lies before the last.
    const uint32_t dropped = watch.not_listed;
    for (size_t i = 0; i < failures.size(); i++) {
        if (dropped > 0 && i + 1 == failures.size())
            note("... " + counted(dropped, "failure", "failures") +
                 " of the verification not listed");
        note("not verified: " + failures[i].message + " [" + failures[i].reason + "]");
    }
    // Goes by the last note: one about a single entry could be passed, so what followed was still
    // checked, while one of any other sort stopped the work. With --first the early end was asked
    // for and is not remarked on.
    const bool ended_early = !line.first && !notes.empty() &&
                             !refusal_concerns_one_entry(&notes.back());
    if (ended_early)
        note("the verification ended at that failure: what lies beyond it was not checked");
    // A signature made elsewhere (an HSM, a KMS, an offline machine) is
    // checked as any other: what it takes is said where it fails.
    const bool signature_refused =
        !notes.empty() && notes.back().reason == REFUSED_SIGNATURE_INVALID;
    if (signature_refused && !line.first && line.level != OutputLevel::quiet)
        note("a signature of another key verifies with that key's public key given here, for "
             "deliverables built to trust it; a signature made elsewhere must be the 64 bytes of "
             "pure Ed25519 over the bytes of " + manifest_file_name() + " as they are now");
    // Adds nothing when the manifest could not be read, as entries is then empty.
    add_windows_name_failures(entries, &failures);
    const std::vector<UnlistedLoadable> loadable =
        sized ? unlisted_loadable_files(tree, entries) : std::vector<UnlistedLoadable>();
    // --quiet silences the warnings on the terminal only; the JSON carries them regardless.
    for (size_t i = 0; line.level != OutputLevel::quiet && i < loadable.size(); i++)
        warn(loadable[i].message);

    // The other half of what the launcher will do: the files hold what the
    // key signed, and the launcher and library must trust that key.
    const bool show_steps = !line.json && line.level != OutputLevel::quiet;
    // These lines are progress reports, not failures, so they are left out under --json, where the
    // JSON object is the output.
    if (show_steps)
        printf("checking against key id %s\n", key_id(public_key).c_str());
    std::vector<DeliverableTrust> deliverables = deliverables_trust(root, public_key);
    bool any_test_key = false;
    for (const DeliverableTrust& trust : deliverables) {
        if (!trust.trusts) {
            note(trust.problem);
            failures.push_back({DELIVERABLE, trust.failure, trust.file, 0, 0, trust.problem});
        } else {
            // Looks only at deliverables that trust the given key: a test-key build that trusts
            // another key is a failure already and needs no reminder.
            any_test_key = any_test_key || trust.key.test_key;
            if (show_steps)
                printf("%s trusts it%s\n", trust.file.c_str(),
                       trust.key.test_key ? " (a TEST-KEY build)" : "");
        }
    }
    if (line.reference_given) {
        std::vector<std::string> compared;
        const std::vector<DeliverableDifference> differing =
            deliverables_differing(root, line.reference, &compared);
        for (const DeliverableDifference& difference : differing) {
            note(difference.problem);
            failures.push_back({REFERENCE, "DELIVERABLE_DIFFERS", difference.file, 0, 0,
                                difference.problem});
        }
        for (size_t i = 0; show_steps && i < compared.size(); i++)
            printf("%s\n", compared[i].c_str());
        if (!differing.empty())
            note(std::string("the verification itself ") +
                 (verified ? "passed: the files hold what the key signed" : "failed too (above)"));
    }
    // Starts from the failures that lost their place, which have no CheckFailure to be counted by.
    // With 1001 listed and 4 dropped, the verification's count comes to 1005.
    size_t counts[FAILURE_KINDS] = {dropped, 0, 0, 0};
    for (const CheckFailure& failure : failures)
        counts[failure.kind]++;
    // The typed zero sets the type of the sum; a plain 0 would add up in int.
    const size_t failure_count = std::accumulate(counts, counts + FAILURE_KINDS, (size_t)0);
    // The record answers for the verification; the comparison asks whether any other kind failed.
    // A verified tree with one untrusting deliverable has 1 failure in all against 0 from the
    // verification, so it is not ok.
    const bool ok = verified && failure_count == counts[VERIFICATION];
    if (ok && any_test_key && !line.json)
        printf("never ship a test-key build: anyone can sign for the test key\n");
    // Kinds without a failure are skipped, giving for example "3 failures: 2 found by the
    // verification, 1 in the deliverables' keys".
    if (!line.first && failure_count > 0) {
        std::string parts;
        for (size_t kind = 0; kind < FAILURE_KINDS; kind++) {
            if (counts[kind] > 0)
                parts += (parts.empty() ? "" : ", ") + number_text(counts[kind]) +
                         FAILURE_KIND_TEXT[kind].counted;
        }
        note(counted(failure_count, "failure", "failures") + ": " + parts);
    }

    if (line.json) {
        std::vector<std::string> failure_items;
        for (const CheckFailure& failure : failures)
            failure_items.push_back(failure_json(failure));
        std::vector<std::string> deliverable_items;
        for (const DeliverableTrust& trust : deliverables)
            deliverable_items.push_back(deliverable_json(trust));
        std::vector<JsonField> fields = json_head("check");
        fields.push_back({"directory", json_string(root)});
        fields.push_back({"public_key", json_string(to_hex(public_key, ED25519_PUBLIC_KEY_BYTES))});
        fields.push_back({"key_id", json_string(key_id(public_key))});
        fields.push_back({"first_only", json_bool(line.first)});
        fields.push_back({"verified", json_bool(verified)});
        fields.push_back({"ended_early", json_bool(ended_early)});
        fields.push_back({"failures", json_array(failure_items)});
        fields.push_back({"failures_not_listed", json_number(dropped)});
        // Equals the length of "failures" plus "failures_not_listed", so a reader of the JSON can
        // tell a shortened list from a full one.
        fields.push_back({"failure_count", json_number(failure_count)});
        fields.push_back({"deliverables", json_array(deliverable_items)});
        fields.push_back({"warnings", unlisted_loadable_json(loadable)});
        fields.push_back({"ok", json_bool(ok)});
        print_json(json_object(fields));
    } else if (ok) {
        printf("verified\n");
    }
    return ok ? TOOL_OK : TOOL_REFUSED;
}
