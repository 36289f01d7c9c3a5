// qd-release manifest DIR: the manifest of the release in DIR, refused for
// everything the verification would refuse later, and for what Windows would
// make of names beyond that (windows_names.h). Every problem is listed
// before the command refuses.
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <set>

#include "tools/qd_release/command_line.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/manifest_selection.h"
#include "tools/qd_release/output.h"
#include "tools/qd_release/progress.h"
#include "tools/qd_release/refusal_text.h"
#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/text.h"
#include "tools/qd_release/tree_manifest.h"
#include "tools/qd_release/windows_names.h"
#include "verify/verify.h"

// The help names the verification's own limits and required entries.
std::string manifest_help()
{
    std::string required;
    for (const std::string& entry : required_entries())
        required += (required.empty() ? "" : ", ") + entry;
    return "Usage: qd-release manifest [--json] [-q | -v] [--dry-run] [--exclude PATTERN]... DIR\n"
           "Writes DIR/native-integrity.txt: the header line QUILLARDEN-NATIVE-MANIFEST-1,\n"
           "then \"<sha256 in lower-case hex> <path>\" for every file below DIR except the\n"
           "two release files, paths relative to DIR with '/', sorted byte by byte.\n"
           "Refuses, naming each path, what the verification would refuse: a path that\n"
           "breaks a path rule or is not UTF-8, a link or other non-regular file, more\n"
           "than " +
           std::to_string(MAX_MANIFEST_ENTRIES) + " files or " +
           std::to_string(MAX_PINNED_DIRS) + " directories, a manifest over " +
           number_text(MAX_MANIFEST_BYTES) + " bytes, a missing required entry\n(" + required +
           ") or a missing \"" + runtime_dir_name() +
           "\" directory; and what Windows would make of\n"
           "a name: two names that Windows takes for one (letter case, ASCII or not), a\n"
           "name that Windows opens as a device (\"nul .txt\", \"COM1 .log\", CONIN$,\n"
           "CONOUT$). Every problem is listed before it refuses; nothing is written then.\n"
           "Says whether the old signature still holds. Sign the manifest afterwards\n"
           "with 'qd-release sign'. Warns, naming them, about listed files that are\n"
           "usually left behind by accident (.DS_Store, Thumbs.db, *~, .*.swp, and\n"
           "__pycache__ where the tree ships no other bytecode), without refusing.\n";
}

// What the listing holds, each entry checked against the verification's
// rules and the tool's own.
struct TreeCheck {
    WindowsNamesSeen windows_names;
    std::vector<std::string> refused_directories; // their contents are not looked at again
    std::vector<ManifestProblem> problems;
};

// The codes docs/json.md gives manifest's problems that came before the table
// of reasons, each for the reason it stands for; every other reason goes by
// its own name.
static const struct {
    RefusalReason reason;
    const char* code;
} PROBLEM_CODES[] = {
    {REFUSED_LINK, "LINK"},
    {REFUSED_NOT_A_FILE, "NOT_REGULAR"},
    {REFUSED_NOT_A_DIRECTORY, "NOT_A_DIRECTORY"},
    {REFUSED_SCAN_TOO_DEEP, "TOO_DEEP"},
    {REFUSED_TOO_MANY_ENTRIES, "TOO_MANY_FILES"},
    {REFUSED_TOO_MANY_DIRECTORIES, "TOO_MANY_DIRECTORIES"},
    {REFUSED_REQUIRED_ENTRY_MISSING, "REQUIRED_ENTRY_MISSING"},
    {REFUSED_SCANNED_DIR_MISSING, "RUNTIME_DIRECTORY_MISSING"},
    {REFUSED_MANIFEST_TOO_LARGE, "MANIFEST_TOO_LARGE"},
    {REFUSED_UNLISTED_FILE, "EXCLUDED_FROM_SCANNED_DIRECTORY"},
};

static const char* problem_code(RefusalReason reason)
{
    for (const auto& known : PROBLEM_CODES) {
        if (known.reason == reason)
            return known.code;
    }
    return refusal_reason_name(reason);
}

// The problem of what the verification would refuse for reason, in its
// words, for path ("" for none: then in_words is what the words name).
static void add_refusal(TreeCheck* check, RefusalReason reason, const std::string& path,
                        const std::string& in_words = "", uint32_t line = 0,
                        const char* code = NULL)
{
    std::unique_ptr<Refusal> note(new Refusal());
    note->reason = reason;
    note->manifest_line = line;
    check->problems.push_back({code != NULL ? code : problem_code(reason), path, 0,
                               describe_refusal(*note, path.empty() ? in_words : path, NULL)});
}

// The problems of one entry; true when it has none.
static bool check_entry(const TreeEntry& entry, TreeCheck* check)
{
    const size_t problems_before = check->problems.size();
    const bool top = entry.path.find('/') == std::string::npos;
    const bool directory = entry.kind == EntryKind::directory;
    const RefusalReason type =
        entry_type_refused(entry.attributes, directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    std::string problem;
    RefusalReason reason = NOT_REFUSED;
    if (type != NOT_REFUSED) {
        add_refusal(check, type, entry.path);
    } else if (top && (entry.path == temporary_name(manifest_file_name()) ||
                       entry.path == temporary_name(signature_file_name()))) {
        check->problems.push_back({"INTERRUPTED_RUN", entry.path, 0,
                                   quoted(entry.path) +
                                       " was left by an interrupted qd-release run; remove it"});
    } else if (!(problem = entry_path_problem(entry.path, 0, &reason)).empty()) {
        check->problems.push_back({refusal_reason_name(reason), entry.path, 0, problem});
    } else {
        add_windows_name_problems(entry.path, 0, &check->windows_names, &check->problems);
        const bool scanned = in_scanned_directory(entry.path);
        if (top && scanned &&
            entry_type_refused(entry.attributes, FILE_ATTRIBUTE_DIRECTORY) != NOT_REFUSED)
            add_refusal(check, REFUSED_NOT_A_DIRECTORY, entry.path);
        const RefusalReason too_deep =
            scan_depth_refused((uint32_t)std::count(entry.path.begin(), entry.path.end(), '/'));
        if (scanned && directory && too_deep != NOT_REFUSED)
            add_refusal(check, too_deep, entry.path);
    }
    const bool kept = check->problems.size() == problems_before;
    if (!kept && directory)
        check->refused_directories.push_back(entry.path);
    return kept;
}

// The directories that the verification pins on the way to the files, in
// the order it meets them, the root first: the one that would overflow its
// table, if any, is refused.
static void check_pinned_directories(const std::vector<std::string>& files, TreeCheck* check)
{
    std::set<std::string> pinned;
    uint32_t count = 1;
    for (const std::string& file : files) {
        for (size_t slash = file.find('/'); slash != std::string::npos;
             slash = file.find('/', slash + 1)) {
            if (!pinned.insert(fold_ascii(file.substr(0, slash))).second)
                continue;
            if (pinned_dir_refused(count++) != NOT_REFUSED)
                return add_refusal(check, REFUSED_TOO_MANY_DIRECTORIES, file.substr(0, slash));
        }
    }
}

// The SHA-256 of root/path (root in UTF-16) through the verification's own
// digest, the file opened without following a link.
static bool release_file_digest(const qd_wchar* wide_root, const std::string& path,
                                uint8_t digest[SHA256_DIGEST_BYTES], Failure* failure)
{
    std::unique_ptr<Refusal> refusal(new Refusal());
    qd_wchar* wide = accept_entry_path((const uint8_t*)path.data(), path.size(), refusal.get());
    qd_wchar full_path[PATH_BUFFER_UNITS];
    bool taken = false;
    if (wide != NULL && !wide_join_path(full_path, wide_root, wide)) {
        refusal->reason = REFUSED_JOIN_TOO_LONG;
    } else if (wide != NULL) {
        HANDLE file = CreateFileW(system_path_of(wide_root, full_path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            refusal->reason = REFUSED_NOT_OPENED;
            refusal->system_error = GetLastError();
        } else {
            taken = take_file_digest(file, digest, refusal.get(), wide, NULL) == 1;
            CloseHandle(file);
        }
    }
    record_path_free(wide);
    if (!taken)
        failure->message = describe_refusal(*refusal, path, NULL);
    return taken;
}

// What the old signature says of the new manifest.
struct SignatureState {
    const char* state; // "none", "outdated", "holds", "does_not_verify", "unknown", "not_checked"
    std::string key_id;
    std::string words;
};

static SignatureState old_signature_state(const std::string& root, bool unchanged,
                                          const std::string& manifest)
{
    const std::string sig_name = signature_file_name();
    if (kind_of(join_path(root, sig_name)) == EntryKind::missing)
        return {"none", "", ""};
    if (!unchanged)
        return {"outdated", "",
                "the old " + sig_name + " does not match the new manifest: run 'qd-release sign'"};
    // The same bytes as before: the old signature holds if it held, under the
    // key that the launcher of this release trusts.
    const std::string launcher = utf8_of(LAUNCHER_FILE_NAME);
    ReleaseKey key;
    Failure failure;
    if (!read_release_key(root, NULL, &key, &failure))
        return {"unknown", "",
                manifest_file_name() + " is unchanged; whether " + sig_name +
                    " still holds is not known, since the launcher's key cannot be read (" +
                    failure.message + "): check with 'qd-release check'"};
    std::string id = key_id(key.public_key);
    if (release_signature_holds(root, manifest, key.public_key, &failure))
        return {"holds", id,
                manifest_file_name() + " is unchanged, and " + sig_name +
                    " still holds for key id " + id + ", the key of " + launcher};
    return {"does_not_verify", id,
            manifest_file_name() + " is unchanged, but " + sig_name +
                " does not verify under key id " + id + ", the key of " + launcher +
                ": run 'qd-release sign'"};
}

// What a run did with the tree's manifest, beside it in the JSON.
struct ManifestResult {
    std::string written; // the manifest's path once written
    bool unchanged = false;
    SignatureState signature = {"not_checked", "", ""};
};

static void print_result_json(const CommandLine& line, const std::string& root,
                              const TreeManifest& made, const ManifestResult& result)
{
    std::vector<std::string> problems;
    for (const ManifestProblem& problem : made.problems)
        problems.push_back(json_object({{"problem", json_string(problem.problem)},
                                        {"path", json_string(problem.path)},
                                        {"message", json_string(problem.message)}}));
    std::vector<std::string> warnings;
    for (const LeftBehind& left : made.left_behind)
        warnings.push_back(json_object({{"warning", json_string("LEFT_BEHIND")},
                                        {"path", json_string(left.path)},
                                        {"message", json_string(left_behind_words(left))}}));
    // Only a tree without problems has a manifest made of it.
    const bool ok = !made.text.empty();
    std::vector<JsonField> fields = json_head("manifest");
    fields.push_back({"directory", json_string(root)});
    fields.push_back({"manifest", result.written.empty() ? json_null() : json_string(result.written)});
    fields.push_back({"files", json_number(made.files)});
    fields.push_back({"unchanged", json_bool(result.unchanged)});
    fields.push_back({"signature", json_string(result.signature.state)});
    fields.push_back({"signature_key_id", result.signature.key_id.empty()
                                              ? json_null()
                                              : json_string(result.signature.key_id)});
    fields.push_back({"problems", json_array(problems)});
    fields.push_back({"warnings", json_array(warnings)});
    fields.push_back({"dry_run", json_bool(line.dry_run)});
    fields.push_back({"would_write", line.dry_run && ok ? json_string(made.text) : json_null()});
    fields.push_back({"ok", json_bool(ok)});
    print_json(json_object(fields));
}

static void warn_left_behind(const TreeManifest& made)
{
    for (const LeftBehind& left : made.left_behind)
        warn(left_behind_words(left));
}

// What the verification refuses of the tree as a whole, once its entries
// passed one by one: the limits, the required entries, the runtime
// directory and the files left out of a scanned directory.
static void check_whole_tree(const std::vector<TreeEntry>& entries,
                             const std::vector<TreeEntry>& left_out,
                             const std::vector<std::string>& files, const std::string& root,
                             TreeCheck* check)
{
    for (const TreeEntry& out : left_out) {
        if (!in_scanned_directory(out.path))
            continue;
        add_refusal(check, REFUSED_UNLISTED_FILE, out.path);
        check->problems.back().message += ": --exclude leaves it out; remove it from the tree";
    }
    if (entry_count_refused(files.size()) != NOT_REFUSED)
        add_refusal(check, REFUSED_TOO_MANY_ENTRIES, "", root, MAX_MANIFEST_ENTRIES + 2);
    else
        check_pinned_directories(files, check);
    std::set<std::string> present; // every path in the tree, ASCII letter case folded
    bool runtime_dir = false;
    for (const TreeEntry& entry : entries) {
        present.insert(fold_ascii(entry.path));
        runtime_dir = runtime_dir ||
                      (entry.path == runtime_dir_name() && entry.kind == EntryKind::directory);
    }
    for (const std::string& required : required_entries()) {
        if (present.count(fold_ascii(required)) == 0)
            add_refusal(check, REFUSED_REQUIRED_ENTRY_MISSING, required);
    }
    if (!runtime_dir)
        add_refusal(check, REFUSED_SCANNED_DIR_MISSING, runtime_dir_name());
    size_t manifest_size = MANIFEST_HEADER_BYTES;
    for (const std::string& file : files)
        manifest_size += manifest_line_bytes(file.size());
    if (manifest_size_refused(manifest_size) != NOT_REFUSED)
        add_refusal(check, manifest_size_refused(manifest_size), "", root);
}

// The data directory in another ASCII letter case alone: the layer on POSIX
// tells the two names apart and Windows does not.
static std::string data_dir_in_other_case(const std::vector<TreeEntry>& entries)
{
    std::string other;
    for (const TreeEntry& entry : entries) {
        if (entry.path == data_dir_name())
            return "";
        if (entry.kind == EntryKind::directory && equal_ascii_fold(entry.path, data_dir_name()))
            other = entry.path;
    }
    return other;
}

bool make_tree_manifest(const std::string& root, const std::vector<std::string>& excludes,
                        OutputLevel level, TreeManifest* made, Failure* failure)
{
    const std::string absolute = absolute_root(root);
    failure->message = installation_root_problem(root, absolute);
    std::vector<TreeEntry> entries;
    if (!failure->message.empty() || !list_tree(absolute, &entries, failure))
        return false;
    const std::vector<TreeEntry> left_out =
        leave_out_excluded(excludes, &entries, &made->unused_patterns);
    made->left_behind = usually_left_behind(entries);
    made->data_dir_in_other_case = data_dir_in_other_case(entries);
    TreeCheck check;
    // The release files' names are taken: a name that Windows takes for one
    // of them is refused.
    for (const std::string& name : {manifest_file_name(), signature_file_name()})
        add_windows_name_problems(name, 0, &check.windows_names, &check.problems);
    std::vector<std::string> files;
    for (const TreeEntry& entry : entries) {
        if (entry.path == manifest_file_name() || entry.path == signature_file_name()) {
            RefusalReason type = entry_type_refused(entry.attributes, 0);
            if (type != NOT_REFUSED)
                add_refusal(&check, type, entry.path, "", 0, "RELEASE_FILE_NOT_REGULAR");
            continue;
        }
        const std::vector<std::string>& refused = check.refused_directories;
        if (std::any_of(refused.begin(), refused.end(), [&](const std::string& directory) {
                return lies_below(entry.path, directory);
            }))
            continue;
        if (check_entry(entry, &check) && entry.kind == EntryKind::file)
            files.push_back(entry.path);
    }
    // In byte order: std::string compares its characters as unsigned char.
    std::sort(files.begin(), files.end());
    check_whole_tree(entries, left_out, files, root, &check);
    made->problems = check.problems;
    if (!made->problems.empty())
        return false;

    qd_wchar wide_root[PATH_BUFFER_UNITS];
    failure->message = to_wide_root(absolute, wide_root);
    if (!failure->message.empty())
        return false;
    std::string manifest(MANIFEST_HEADER, MANIFEST_HEADER_BYTES);
    Progress progress;
    progress_begin(&progress, level, files.size() >= PROGRESS_FROM_FILES,
                   "hashing " + number_text(files.size()) + " files", "hashed", files.size(),
                   "files");
    Failure unhashed;
    for (size_t i = 0; i < files.size(); i++) {
        uint8_t digest[SHA256_DIGEST_BYTES];
        if (release_file_digest(wide_root, files[i], digest, &unhashed)) {
            std::string entry_line(manifest_line_bytes(files[i].size()), '\0');
            write_manifest_line(digest, (const uint8_t*)files[i].data(), files[i].size(),
                                &entry_line[0]);
            manifest += entry_line;
        } else {
            made->problems.push_back({"NOT_HASHED", files[i], 0, unhashed.message});
        }
        progress_update(&progress, i + 1);
    }
    progress_end(&progress, files.size());
    if (!made->problems.empty())
        return false;
    made->text = manifest;
    made->files = files.size();
    return true;
}

int write_manifest(const CommandLine& line, bool signing_next)
{
    if (line.operands.size() != 1 || line.operands[0].empty())
        return usage_error("manifest takes one DIR", manifest_help().c_str());
    const std::string root = without_trailing_slashes(line.operands[0]);
    TreeManifest made;
    Failure failure;
    const bool was_made = make_tree_manifest(root, line.excludes, line.level, &made, &failure);
    for (const std::string& pattern : made.unused_patterns)
        warn("--exclude " + pattern + " matches nothing in " + root);
    if (!failure.message.empty())
        return refuse_run(line.json, "manifest", failure.message);
    ManifestResult result;
    if (!was_made) {
        for (const ManifestProblem& problem : made.problems)
            note("refused: " + problem.message);
        if (line.json)
            print_result_json(line, root, made, result);
        return refuse("refused: " + counted(made.problems.size(), "problem", "problems") + " in " +
                      root + "; nothing was written");
    }
    const std::string path = join_path(root, manifest_file_name());
    std::string old_manifest;
    Failure no_old_manifest;
    result.unchanged = read_small_file(path, MAX_MANIFEST_BYTES, &old_manifest,
                                       &no_old_manifest) &&
                       old_manifest == made.text;
    if (line.dry_run) {
        if (line.json)
            print_result_json(line, root, made, result);
        else
            fwrite(made.text.data(), 1, made.text.size(), stdout);
        warn_left_behind(made);
        if (line.level != OutputLevel::quiet)
            note("dry run: " + path + " would list " + std::to_string(made.files) + " files" +
                 (result.unchanged ? " (unchanged)" : "") + "; nothing was written");
        return TOOL_OK;
    }
    if (!write_file_atomically(root, manifest_file_name(), made.text, Privacy::shared,
                               Placing::replace, &failure))
        return refuse_run(line.json, "manifest", failure.message);
    result.written = path;
    result.signature = old_signature_state(root, result.unchanged, made.text);
    if (line.json) {
        print_result_json(line, root, made, result);
    } else if (line.level != OutputLevel::quiet) {
        printf("wrote %s: %zu files%s\n", path.c_str(), made.files,
               result.unchanged ? " (unchanged)" : "");
        if (!signing_next && !result.signature.words.empty())
            printf("%s\n", result.signature.words.c_str());
    }
    warn_left_behind(made);
    if (!made.data_dir_in_other_case.empty())
        warn(quoted(made.data_dir_in_other_case) + " is the data directory \"" + data_dir_name() +
             "\" in another ASCII letter case: the Windows launcher scans it as that, and check "
             "on Windows answers verified, but the POSIX launcher and check refuse the release "
             "(REFUSED_DATA_DIR_IN_OTHER_CASE); name it \"" +
             data_dir_name() + "\"");
    return TOOL_OK;
}

int manifest_command(const CommandLine& line)
{
    return write_manifest(line, false);
}
