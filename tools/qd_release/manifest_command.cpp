// qd-release manifest DIR: the manifest of the release in DIR, refused for
// everything the verification would refuse later.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string.h>

#include "tools/qd_release/commands.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/hex_text.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/refusal_text.h"
#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/release_tree.h"
#include "tools/qd_release/tool_output.h"
#include "verify/verify.h"

// The help names the verification's own limits and required entries.
static std::string manifest_help()
{
    std::string required;
    for (const std::string& entry : required_entries())
        required += (required.empty() ? "" : ", ") + entry;
    return "Usage: qd-release manifest DIR\n"
           "Writes DIR/native-integrity.txt: the header line QUILLARDEN-NATIVE-MANIFEST-1,\n"
           "then \"<sha256 in lower-case hex> <path>\" for every file below DIR except the\n"
           "two release files, paths relative to DIR with '/', sorted byte by byte.\n"
           "Refuses, naming the path, what the verification would refuse: a path that\n"
           "breaks a path rule or is not UTF-8, a link or other non-regular file, two\n"
           "names that differ only in ASCII letter case, more than " +
           std::to_string(MAX_MANIFEST_ENTRIES) + " files or\n" +
           std::to_string(MAX_PINNED_DIRS) + " directories, a manifest over " +
           number_text(MAX_MANIFEST_BYTES) + " bytes, a missing required entry\n(" + required +
           ") or a missing \"" + runtime_dir_name() +
           "\" directory.\n"
           "Sign the manifest afterwards with 'qd-release sign'.\n";
}

// Progress is worth showing from this many files on, and only on a terminal.
static constexpr size_t PROGRESS_FROM_FILES = 1000;
static constexpr size_t PROGRESS_EVERY_FILES = 100;

static std::string first_segment(const std::string& path)
{
    return path.substr(0, path.find('/'));
}

// A refusal of the release's contents, naming the path first.
static int refuse_path(const std::string& path, const std::string& reason)
{
    return refuse("refused: " + quoted(path) + " " + reason);
}

// What the listing holds that the verification would refuse, or TOOL_OK.
static int refuse_entry(const TreeEntry& entry, const std::string& root,
                        std::map<std::string, std::string>* folded_names)
{
    bool top = entry.path.find('/') == std::string::npos;
    if (entry.kind == EntryKind::link)
        return refuse_path(entry.path, "is a symbolic link; the verification follows no link");
    if (entry.kind == EntryKind::other)
        return refuse_path(entry.path, "is " + kind_words(join_path(root, entry.path)) +
                                           "; a release holds only regular files and directories");
    if (top && (entry.path == temporary_name(manifest_file_name()) ||
                entry.path == temporary_name(signature_file_name())))
        return refuse_path(entry.path, "was left by an interrupted qd-release run; remove it");

    std::string problem = entry_path_problem(entry.path);
    if (!problem.empty())
        return refuse("refused: " + problem);

    auto placed = folded_names->emplace(fold_ascii(entry.path), entry.path);
    if (!placed.second)
        return refuse_path(entry.path, "differs from " + quoted(placed.first->second) +
                                           " only in letter case, and Windows sees one name");

    std::string first = first_segment(entry.path);
    bool scanned = equal_ascii_fold(first, runtime_dir_name()) ||
                   equal_ascii_fold(first, data_dir_name());
    if (top && scanned && entry.kind != EntryKind::directory)
        return refuse_path(entry.path, "must be a directory");
    if (scanned && entry.kind == EntryKind::directory &&
        separators_in(entry.path) > MAX_SCAN_DEPTH)
        return refuse_path(entry.path, "lies deeper than " + std::to_string(MAX_SCAN_DEPTH) +
                                           " levels below " + quoted(first) +
                                           ", beyond the verification's scan");
    return TOOL_OK;
}

// Every directory on the way to a listed file is pinned, the root included.
static size_t pinned_directories(const std::vector<std::string>& files)
{
    std::set<std::string> directories;
    for (const std::string& file : files) {
        for (size_t slash = file.find('/'); slash != std::string::npos;
             slash = file.find('/', slash + 1))
            directories.insert(fold_ascii(file.substr(0, slash)));
    }
    return directories.size() + 1;
}

// The SHA-256 of root/path (root in UTF-16) through the verification's own
// digest, the file opened without following a link. false, with why, when
// it cannot be taken.
static bool release_file_digest(const qd_wchar* wide_root, const std::string& root,
                                const std::string& path, uint8_t digest[SHA256_DIGEST_BYTES],
                                std::string* why)
{
    Refusal refusal = {};
    qd_wchar* wide = accept_entry_path((const uint8_t*)path.data(), path.size(), &refusal);
    if (wide == NULL) {
        *why = refusal_words(refusal, root, NULL);
        return false;
    }
    qd_wchar full_path[PATH_BUFFER_UNITS];
    bool taken = false;
    if (!wide_join_path(full_path, wide_root, wide)) {
        *why = quoted(path) + " is too long below " + root + ": the two parts of a joined path " +
               "may hold " + number_text(MAX_JOINED_UNITS) + " UTF-16 units together";
    } else {
        HANDLE file = CreateFileW(full_path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            *why = quoted(path) + " cannot be opened: " + system_error_words(GetLastError());
        } else {
            taken = take_file_digest(file, digest, &refusal, wide) == 1;
            if (!taken)
                *why = refusal_words(refusal, root, NULL);
            CloseHandle(file);
        }
    }
    record_path_free(wide);
    return taken;
}

static void show_progress(size_t done, size_t total)
{
    if (total < PROGRESS_FROM_FILES || !isatty(STDERR_FILENO))
        return;
    if (done % PROGRESS_EVERY_FILES == 0 || done == total)
        fprintf(stderr, "\rqd-release: hashed %zu of %zu files%s", done, total,
                done == total ? "\n" : "");
}

int manifest_command(const Arguments& args)
{
    std::string help = manifest_help();
    if (asks_for_help(args))
        return print_help(help.c_str());
    if (args.size() != 1 || args[0].empty())
        return usage_error("manifest takes one DIR", help.c_str());
    // Without its trailing '/', lstat sees a link to a directory as the link.
    std::string root = args[0];
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    bool exists;
    if (kind_of(root, &exists) != EntryKind::directory)
        return refuse(root + (exists ? " is not a directory (a link to one is refused too)"
                                     : " does not exist"));

    std::vector<TreeEntry> entries;
    std::string why;
    if (!list_tree(root, "", &entries, &why))
        return refuse(why);

    std::map<std::string, std::string> folded_names;
    folded_names[fold_ascii(manifest_file_name())] = manifest_file_name();
    folded_names[fold_ascii(signature_file_name())] = signature_file_name();
    std::vector<std::string> files;
    for (const TreeEntry& entry : entries) {
        if (entry.path == manifest_file_name() || entry.path == signature_file_name()) {
            if (entry.kind != EntryKind::file)
                return refuse_path(entry.path, "it must be a regular file");
            continue;
        }
        int refused = refuse_entry(entry, root, &folded_names);
        if (refused != TOOL_OK)
            return refused;
        if (entry.kind == EntryKind::file)
            files.push_back(entry.path);
    }

    if (files.size() > MAX_MANIFEST_ENTRIES)
        return refuse(root + " holds " + std::to_string(files.size()) +
                      " files; a release holds at most " + std::to_string(MAX_MANIFEST_ENTRIES));
    if (pinned_directories(files) > MAX_PINNED_DIRS)
        return refuse("the files of " + root + " lie in more than " +
                      std::to_string(MAX_PINNED_DIRS - 1) + " directories; the verification holds at "
                      "most " + std::to_string(MAX_PINNED_DIRS) + " open, the root included");
    for (const std::string& required : required_entries()) {
        bool found = std::any_of(files.begin(), files.end(), [&](const std::string& file) {
            return equal_ascii_fold(file, required);
        });
        if (!found)
            return refuse("the required entry " + quoted(required) + " is missing from " + root);
    }
    if (kind_of(join_path(root, runtime_dir_name()), &exists) != EntryKind::directory)
        return refuse("there is no directory " + quoted(runtime_dir_name()) + " in " + root +
                      " (spelled exactly so)");

    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        int order = memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return order != 0 ? order < 0 : a.size() < b.size();
    });
    size_t manifest_size = MANIFEST_HEADER_BYTES;
    for (const std::string& file : files)
        manifest_size += DIGEST_DIGITS + 1 + file.size() + 1;
    if (manifest_size > MAX_MANIFEST_BYTES)
        return refuse("the manifest of " + root + " would be " + std::to_string(manifest_size) +
                      " bytes, more than " + number_text(MAX_MANIFEST_BYTES) +
                      ": shorten the paths or list fewer files");

    std::string absolute = absolute_root(root);
    qd_wchar wide_root[PATH_BUFFER_UNITS];
    if (absolute.empty() || !to_wide_path(absolute, wide_root))
        return refuse("the path " + quoted(root) + " is not valid UTF-8 or too long");
    std::string manifest(MANIFEST_HEADER, MANIFEST_HEADER_BYTES);
    manifest.reserve(manifest_size);
    for (size_t i = 0; i < files.size(); i++) {
        uint8_t digest[SHA256_DIGEST_BYTES];
        if (!release_file_digest(wide_root, root, files[i], digest, &why)) {
            if (isatty(STDERR_FILENO) && files.size() >= PROGRESS_FROM_FILES)
                fputc('\n', stderr);
            return refuse(why);
        }
        manifest += to_hex(digest, SHA256_DIGEST_BYTES) + " " + files[i] + "\n";
        show_progress(i + 1, files.size());
    }

    if (!write_file_atomically(root, manifest_file_name(), manifest, 0644, Replace::allowed,
                               &why))
        return refuse(why);
    printf("wrote %s: %zu files\n", join_path(root, manifest_file_name()).c_str(), files.size());
    kind_of(join_path(root, signature_file_name()), &exists);
    if (exists)
        printf("the old %s does not match the new manifest: run 'qd-release sign'\n",
               signature_file_name().c_str());
    return TOOL_OK;
}
