// qd-release manifest DIR: the manifest of the release in DIR, refused for
// everything the verification would refuse later, and for what Windows would
// make of names beyond that (windows_names.h). Every problem is listed
// before the command refuses.
#include <stdio.h>
#include <string.h>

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
    check->problems.push_back({code != NULL ? code : problem_code(reason), path,
                               describe_refusal(*note, path.empty() ? in_words : path, NULL)});
}

static bool below_refused_directory(const TreeCheck& check, const std::string& path)
{
    for (const std::string& directory : check.refused_directories) {
        if (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
            path[directory.size()] == '/')
            return true;
    }
    return false;
}

static bool is_scanned_top(const std::string& first)
{
    return equal_ascii_fold(first, runtime_dir_name()) || equal_ascii_fold(first, data_dir_name());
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
    std::vector<WindowsNameProblem> windows;
    if (type != NOT_REFUSED) {
        add_refusal(check, type, entry.path);
    } else if (top && (entry.path == temporary_name(manifest_file_name()) ||
                       entry.path == temporary_name(signature_file_name()))) {
        check->problems.push_back({"INTERRUPTED_RUN", entry.path,
                                   quoted(entry.path) +
                                       " was left by an interrupted qd-release run; remove it"});
    } else if (!(problem = entry_path_problem(entry.path, &reason)).empty()) {
        check->problems.push_back({refusal_reason_name(reason), entry.path, problem});
    } else if (!add_windows_name_problems(entry.path, 0, &check->windows_names, &windows)) {
        check->problems.push_back(
            {"NO_UNICODE_CASE_MAPPING", entry.path,
             quoted(entry.path) +
                 " cannot be compared as Windows compares names: no UTF-8 locale (C.UTF-8)"});
    } else {
        for (const WindowsNameProblem& name : windows)
            check->problems.push_back({name.code, name.path, name.message});
        const std::string first = first_segment(entry.path);
        if (top && is_scanned_top(first) &&
            entry_type_refused(entry.attributes, FILE_ATTRIBUTE_DIRECTORY) != NOT_REFUSED)
            add_refusal(check, REFUSED_NOT_A_DIRECTORY, entry.path);
        RefusalReason too_deep = scan_depth_refused((uint32_t)separators_in(entry.path));
        if (is_scanned_top(first) && directory && too_deep != NOT_REFUSED)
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
// digest, the file opened without following a link. false, with why, when
// it cannot be taken.
static bool release_file_digest(const qd_wchar* wide_root, const std::string& path,
                                uint8_t digest[SHA256_DIGEST_BYTES], std::string* why)
{
    std::unique_ptr<Refusal> refusal(new Refusal());
    qd_wchar* wide = accept_entry_path((const uint8_t*)path.data(), path.size(), refusal.get());
    qd_wchar full_path[PATH_BUFFER_UNITS];
    bool taken = false;
    if (wide != NULL && !wide_join_path(full_path, wide_root, wide)) {
        refusal->reason = REFUSED_JOIN_TOO_LONG;
    } else if (wide != NULL) {
        HANDLE file = CreateFileW(full_path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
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
        *why = describe_refusal(*refusal, path, NULL);
    return taken;
}

// What the old signature says of the new manifest.
struct SignatureState {
    const char* state; // "none", "outdated", "holds", "does_not_verify", "unknown", "not_checked"
    std::string key_id;
    std::string words;
};

static SignatureState old_signature_state(const std::string& root, bool had_manifest,
                                          const std::string& old_manifest,
                                          const std::string& manifest)
{
    const std::string sig_name = signature_file_name();
    bool exists;
    kind_of(join_path(root, sig_name), &exists);
    if (!exists)
        return {"none", "", ""};
    if (!had_manifest || old_manifest != manifest)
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

static std::string problem_json(const ManifestProblem& problem)
{
    return json_object({{"problem", json_string(problem.problem)},
                        {"path", json_string(problem.path)},
                        {"message", json_string(problem.message)}});
}

struct ManifestResult {
    std::string directory;
    std::string written; // the manifest's path once written
    size_t files = 0;
    bool unchanged = false;
    SignatureState signature = {"not_checked", "", ""};
    std::vector<ManifestProblem> problems;
    std::vector<LeftBehind> left_behind;
    bool dry_run = false;
    std::string would_write; // the manifest, when the run is dry
};

static std::string left_behind_json(const std::vector<LeftBehind>& left_behind)
{
    std::vector<std::string> warnings;
    for (const LeftBehind& left : left_behind)
        warnings.push_back(json_object({{"warning", json_string("LEFT_BEHIND")},
                                        {"path", json_string(left.path)},
                                        {"message", json_string(left_behind_words(left))}}));
    return json_array(warnings);
}

static void print_result_json(const ManifestResult& result)
{
    std::vector<std::string> problems;
    for (const ManifestProblem& problem : result.problems)
        problems.push_back(problem_json(problem));
    std::vector<JsonField> fields = json_head("manifest");
    bool ok = !result.written.empty() || !result.would_write.empty();
    fields.push_back({"directory", json_string(result.directory)});
    fields.push_back({"manifest", result.written.empty() ? json_null() : json_string(result.written)});
    fields.push_back({"files", json_number(result.files)});
    fields.push_back({"unchanged", json_bool(result.unchanged)});
    fields.push_back({"signature", json_string(result.signature.state)});
    fields.push_back({"signature_key_id", result.signature.key_id.empty()
                                              ? json_null()
                                              : json_string(result.signature.key_id)});
    fields.push_back({"problems", json_array(problems)});
    fields.push_back({"warnings", left_behind_json(result.left_behind)});
    fields.push_back({"dry_run", json_bool(result.dry_run)});
    fields.push_back({"would_write",
                      result.would_write.empty() ? json_null() : json_string(result.would_write)});
    fields.push_back({"ok", json_bool(ok)});
    print_json(json_object(fields));
}

static void print_left_behind(const ManifestResult& result)
{
    for (const LeftBehind& left : result.left_behind)
        fprintf(stderr, "qd-release: warning: %s\n", left_behind_words(left).c_str());
}

// --dry-run: the manifest that would be written, and nothing written.
static int show_dry_run(const CommandLine& line, const std::string& manifest, size_t files,
                        bool unchanged, ManifestResult* result)
{
    result->files = files;
    result->unchanged = unchanged;
    result->would_write = manifest;
    if (line.json)
        print_result_json(*result);
    else
        fwrite(manifest.data(), 1, manifest.size(), stdout);
    print_left_behind(*result);
    if (line.level != OutputLevel::quiet)
        fprintf(stderr, "qd-release: dry run: %s would list %zu files%s; nothing was written\n",
                join_path(result->directory, manifest_file_name()).c_str(), files,
                unchanged ? " (unchanged)" : "");
    return TOOL_OK;
}

// Lists every problem, then refuses.
static int refuse_problems(const CommandLine& line, const ManifestResult& result)
{
    for (const ManifestProblem& problem : result.problems)
        fprintf(stderr, "qd-release: refused: %s\n", problem.message.c_str());
    size_t count = result.problems.size();
    if (line.json)
        print_result_json(result);
    return refuse("refused: " + number_text(count) + (count == 1 ? " problem" : " problems") +
                  " in " + result.directory + "; nothing was written");
}

static bool refused_tree(TreeManifest* made, const std::string& refusal)
{
    made->refusal = refusal;
    return false;
}

static bool by_bytes(const std::string& a, const std::string& b)
{
    int order = memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return order != 0 ? order < 0 : a.size() < b.size();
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
                        OutputLevel level, TreeManifest* made)
{
    const std::string absolute = absolute_root(root);
    const std::string not_installation = installation_root_problem(root, absolute);
    if (!not_installation.empty())
        return refused_tree(made, not_installation);

    std::vector<TreeEntry> entries;
    Failure failure;
    if (!list_tree(absolute, &entries, &failure))
        return refused_tree(made, failure.message);
    const std::vector<TreeEntry> left_out =
        leave_out_excluded(excludes, &entries, &made->unused_patterns);

    std::string probe;
    if (!windows_case_key("a", &probe))
        return refused_tree(made, "no UTF-8 locale (C.UTF-8) to compare names as Windows does");

    made->left_behind = usually_left_behind(entries);
    made->data_dir_in_other_case = data_dir_in_other_case(entries);
    TreeCheck check;
    std::vector<WindowsNameProblem> clashes;
    for (const std::string& name : {manifest_file_name(), signature_file_name()})
        add_windows_name_problems(name, 0, &check.windows_names, &clashes);
    std::vector<std::string> files;
    for (const TreeEntry& entry : entries) {
        if (entry.path == manifest_file_name() || entry.path == signature_file_name()) {
            RefusalReason type = entry_type_refused(entry.attributes, 0);
            if (type != NOT_REFUSED)
                add_refusal(&check, type, entry.path, "", 0, "RELEASE_FILE_NOT_REGULAR");
            continue;
        }
        if (below_refused_directory(check, entry.path))
            continue;
        if (check_entry(entry, &check) && entry.kind == EntryKind::file)
            files.push_back(entry.path);
    }
    std::sort(files.begin(), files.end(), by_bytes);
    check_whole_tree(entries, left_out, files, root, &check);
    made->problems = check.problems;
    if (!made->problems.empty())
        return false;

    qd_wchar wide_root[PATH_BUFFER_UNITS];
    std::string unconverted = to_wide_root(absolute, wide_root);
    if (!unconverted.empty())
        return refused_tree(made, unconverted);
    std::string manifest(MANIFEST_HEADER, MANIFEST_HEADER_BYTES);
    Progress progress;
    progress_begin(&progress, level, files.size() >= PROGRESS_FROM_FILES,
                   "hashing " + number_text(files.size()) + " files", "hashed", files.size(),
                   "files");
    std::string why;
    for (size_t i = 0; i < files.size(); i++) {
        uint8_t digest[SHA256_DIGEST_BYTES];
        if (release_file_digest(wide_root, files[i], digest, &why)) {
            std::string entry_line(manifest_line_bytes(files[i].size()), '\0');
            write_manifest_line(digest, (const uint8_t*)files[i].data(), files[i].size(),
                                &entry_line[0]);
            manifest += entry_line;
        } else {
            made->problems.push_back({"NOT_HASHED", files[i], why});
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

// manifest's work; signing_next (release) leaves out what it would say of
// the old signature, which is about to be replaced.
static int write_manifest(const CommandLine& line, bool signing_next)
{
    const std::string help = manifest_help();
    if (line.operands.size() != 1 || line.operands[0].empty())
        return usage_error("manifest takes one DIR", help.c_str());
    // Without its trailing '/', lstat sees a link to a directory as the link.
    std::string root = line.operands[0];
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();

    TreeManifest made;
    const bool was_made = make_tree_manifest(root, line.excludes, line.level, &made);
    for (const std::string& pattern : made.unused_patterns)
        fprintf(stderr, "qd-release: warning: --exclude %s matches nothing in %s\n",
                pattern.c_str(), root.c_str());
    ManifestResult result;
    result.directory = root;
    result.dry_run = line.dry_run;
    result.left_behind = made.left_behind;
    if (!was_made) {
        if (!made.refusal.empty())
            return refuse_run(line.json, "manifest", made.refusal);
        result.problems = made.problems;
        return refuse_problems(line, result);
    }
    const std::string& manifest = made.text;

    Failure failure;
    std::string old_manifest;
    bool had_manifest = read_small_file(join_path(root, manifest_file_name()), MAX_MANIFEST_BYTES,
                                        &old_manifest, &failure);
    if (line.dry_run)
        return show_dry_run(line, manifest, made.files,
                            had_manifest && old_manifest == manifest, &result);
    if (!write_file_atomically(root, manifest_file_name(), manifest, Privacy::shared, Placing::replace,
                               &failure))
        return refuse_run(line.json, "manifest", failure.message);
    result.written = join_path(root, manifest_file_name());
    result.files = made.files;
    result.unchanged = had_manifest && old_manifest == manifest;
    result.signature = old_signature_state(root, had_manifest, old_manifest, manifest);
    if (line.json) {
        print_result_json(result);
    } else if (line.level != OutputLevel::quiet) {
        printf("wrote %s: %zu files%s\n", result.written.c_str(), made.files,
               result.unchanged ? " (unchanged)" : "");
        if (!signing_next && !result.signature.words.empty())
            printf("%s\n", result.signature.words.c_str());
    }
    print_left_behind(result);
    if (!made.data_dir_in_other_case.empty())
        fprintf(stderr,
                "qd-release: warning: %s is the data directory \"%s\" in another ASCII letter "
                "case: the Windows launcher scans it as that, and check on Windows answers "
                "verified, but the POSIX launcher and check refuse the release "
                "(REFUSED_DATA_DIR_IN_OTHER_CASE); name it \"%s\"\n",
                quoted(made.data_dir_in_other_case).c_str(), data_dir_name().c_str(),
                data_dir_name().c_str());
    return TOOL_OK;
}

int manifest_command(const CommandLine& line)
{
    return write_manifest(line, false);
}

int manifest_before_signing(const CommandLine& line)
{
    return write_manifest(line, true);
}
