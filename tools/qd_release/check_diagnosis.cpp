/*
 * Finds a reason in words for a refused installation by making a pass of its own over the release
 * and returning the first problem it meets. It goes from the root to the manifest and its
 * signature, then through the entry lines in order, and ends with the required entries and the
 * directory scans. The helpers answer with a sentence, or with an empty string when they find
 * nothing wrong, and the caller passes the first sentence on. The entry loop collects the listed
 * paths, case folded, and the scans compare the tree with that set, so they can only run after it.
 * Nothing is kept between calls.
 */
#include "tools/qd_release/check_diagnosis.h"

#include <sodium.h>

#include <set>
#include <vector>

#include "tools/qd_release/file_io.h"
#include "tools/qd_release/hex_text.h"
#include "tools/qd_release/release_layout.h"
#include "tools/qd_release/release_tree.h"
#include "tools/qd_release/sha256_file.h"
#include "tools/qd_release/utf8_to_utf16.h"
#include "verify/verify.h"

// Path limits count UTF-16 units, not bytes: "é" is 2 bytes in UTF-8 but 1 unit, and a character
// beyond U+FFFF is 4 bytes but 2 units.
static size_t utf16_length(const std::string& utf8)
{
    Utf16 wide;
    utf8_to_utf16(utf8, &wide);
    return wide.size();
}

static std::string line_text(size_t number)
{
    return "line " + std::to_string(number) + " of the manifest";
}

// A release file or a listed file as the anchored opening would reach it:
// every directory on the way a real directory, the file a regular file.
static std::string opening_problem(const std::string& root, const std::string& relative)
{
    size_t root_units = utf16_length(root);
    if (root_units + utf16_length(relative) > MAX_JOINED_UNITS)
        return quoted(relative) + " is too long below this root (" +
               std::to_string(root_units) + " UTF-16 units): root and path may hold 4093";
    // Tests each parent from the top down, so the outermost one at fault is named: for "a/b/c" it
    // looks at "a", then "a/b", and the file itself after the loop. A name without a slash skips
    // the loop.
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
        std::string directory = relative.substr(0, slash);
        std::string kind = kind_words(join_path(root, directory));
        if (kind != "a directory")
            return quoted(relative) + " cannot be opened: " + quoted(directory) + " is " + kind;
    }
    std::string kind = kind_words(join_path(root, relative));
    if (kind != "a regular file")
        return quoted(relative) + " cannot be opened: it is " + kind;
    return "";
}

// Every file below root/directory must be listed; nothing may be a link.
static std::string scan_problem(const std::string& root, const std::string& directory,
                                const std::set<std::string>& listed)
{
    std::vector<TreeEntry> entries;
    std::string why;
    if (!list_tree(root, directory, &entries, &why))
        return why;
    for (const TreeEntry& entry : entries) {
        // Comes before the test against the list, so a link is refused even if the manifest lists
        // its path.
        if (entry.kind == EntryKind::link)
            return quoted(entry.path) + " is a symbolic link; the scan of " + quoted(directory) +
                   " refuses every link";
        if (entry.kind == EntryKind::directory) {
            // Entry paths start at the root, so for a scanned directory D without a slash in its
            // name, "D/a/b" has two separators and lies two levels below it. Directories are not
            // looked up in the list, so an empty one passes.
            if (separators_in(entry.path) > MAX_SCAN_DEPTH)
                return quoted(entry.path) + " lies deeper than 32 levels below " +
                       quoted(directory);
        } else if (listed.count(fold_ascii(entry.path)) == 0) {
            return quoted(entry.path) + " is not listed in the manifest (" + quoted(directory) +
                   " may hold only listed files)";
        }
    }
    return "";
}

static std::string scans_problem(const std::string& root, const std::set<std::string>& listed)
{
    std::string runtime = runtime_dir_name();
    std::string kind = kind_words(join_path(root, runtime));
    if (kind == "missing")
        return "there is no " + quoted(runtime) + " directory";
    if (kind != "a directory")
        return quoted(runtime) + " is " + kind + ", not a directory";
    std::string problem = scan_problem(root, runtime, listed);
    if (!problem.empty())
        return problem;

    // Unlike the runtime directory, this one may be absent, which ends the check without a
    // problem. Present as anything but a real directory, it is refused.
    std::string data = data_dir_name();
    kind = kind_words(join_path(root, data));
    if (kind == "missing")
        return "";
    if (kind != "a directory")
        return quoted(data) + " is " + kind + "; when present it must be a directory";
    return scan_problem(root, data, listed);
}

// Returns at the first problem, so the order of the steps decides which of several is told. The
// last return always gives some text: the result is never empty, even when this pass finds
// nothing.
std::string diagnose_refusal(const std::string& root, const uint8_t public_key[32])
{
    std::string kind = kind_words(root);
    if (kind != "a directory")
        return root + " is " + kind + ", not a directory (the verification follows no link, "
                                      "the root included)";

    std::string problem = opening_problem(root, manifest_file_name());
    if (problem.empty())
        problem = opening_problem(root, signature_file_name());
    if (!problem.empty())
        return problem;
    std::string manifest;
    std::string signature;
    std::string why;
    if (!read_small_file(join_path(root, manifest_file_name()), MAX_MANIFEST_BYTES, &manifest,
                         &why))
        return why;
    if (manifest.empty())
        return "the manifest is empty";
    // The limit is far above the 64 bytes expected, so that a signature file of a wrong size can
    // still be read and its size named.
    if (!read_small_file(join_path(root, signature_file_name()), 4096, &signature, &why))
        return why;
    // Must precede the signature check: crypto_sign_verify_detached takes no signature length and
    // reads 64 bytes regardless.
    if (signature.size() != RELEASE_SIGNATURE_BYTES)
        return "the signature file holds " + std::to_string(signature.size()) +
               " bytes instead of 64";
    // Done before the manifest's text is examined, so a complaint about a line below concerns text
    // that the key did sign.
    if (crypto_sign_verify_detached((const uint8_t*)signature.data(),
                                    (const uint8_t*)manifest.data(), manifest.size(),
                                    public_key) != 0)
        return "the signature does not verify under the public key " +
               to_hex(public_key, 32) +
               ": the manifest was changed after signing, or signed with another key";
    if (manifest.size() < MIN_MANIFEST_BYTES)
        return "the manifest holds no entry line";
    if (manifest.compare(0, MANIFEST_HEADER_BYTES, MANIFEST_HEADER) != 0)
        return std::string("line 1 of the manifest is not exactly ") +
               "\"QUILLARDEN-NATIVE-MANIFEST-1\" ended by a line feed" +
               (manifest.find("\r\n") != std::string::npos ? " (CR LF line ends?)" : "");

    std::set<std::string> listed;
    std::set<std::string> directories;
    size_t number = 1;
    for (size_t start = MANIFEST_HEADER_BYTES; start < manifest.size();) {
        number++;
        size_t end = manifest.find('\n', start);
        if (end == std::string::npos)
            return line_text(number) + " is not ended by a line feed";
        std::string line = manifest.substr(start, end - start);
        start = end + 1;
        if (number - 1 > MAX_MANIFEST_ENTRIES)
            return line_text(number) + " is one entry more than the 8192 a manifest may hold";
        // The 1 stands for the line feed that substr left off. This test also keeps the index 64
        // just below inside the line.
        if (line.size() + 1 < MIN_ENTRY_LINE_BYTES)
            return line_text(number) + " is too short for a digest, a space and a path";
        if (line[2 * SHA256_BYTES] != ' ')
            return line_text(number) + " has no space after its 64-digit digest";
        uint8_t expected[SHA256_BYTES];
        if (!from_hex(line.substr(0, 2 * SHA256_BYTES), expected, SHA256_BYTES, false))
            return line_text(number) + ": the digest holds a character other than 0-9 and a-f "
                                       "(upper-case A-F is refused too)";
        std::string path = line.substr(2 * SHA256_BYTES + 1);
        std::string path_problem = entry_path_problem(path);
        if (!path_problem.empty())
            return line_text(number) + ": the path " + quoted(path) + " is refused: " +
                   path_problem;
        // insert reports false for a path already there, so "A.txt" after "a.txt" counts as a
        // repeat.
        if (!listed.insert(fold_ascii(path)).second)
            return line_text(number) + " lists " + quoted(path) +
                   " a second time (paths are compared with ASCII letter case folded)";
        // Adds every parent of the path: "a/b/c.txt" gives "a" and "a/b", and the set drops those
        // known already. The root is in no path, hence the 1 added in the test that follows.
        for (size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            directories.insert(fold_ascii(path.substr(0, slash)));
        if (directories.size() + 1 > MAX_PINNED_DIRS)
            return line_text(number) + " needs one directory more than the 8192 the "
                                       "verification holds open";
        // The way to the file is checked before it is hashed, so a link or a missing directory is
        // named as such and not as a failed reading or a wrong digest.
        std::string opening = opening_problem(root, path);
        if (!opening.empty())
            return line_text(number) + ": " + opening;
        uint8_t actual[SHA256_BYTES];
        if (!sha256_file(join_path(root, path), actual, &why))
            return line_text(number) + ": " + why;
        if (sodium_memcmp(actual, expected, SHA256_BYTES) != 0)
            return line_text(number) + ": the digest of " + quoted(path) +
                   " differs from the listed one: the file was changed";
    }

    // Needs the complete set, so it waits for the end of the loop; the same holds for the scans
    // after it.
    for (const std::string& required : required_entries()) {
        if (listed.count(fold_ascii(required)) == 0)
            return "the required entry " + quoted(required) + " is not listed in the manifest";
    }
    problem = scans_problem(root, listed);
    if (!problem.empty())
        return problem;
    return "this tool finds no reason of its own; the verification may have met a limit "
           "or a system error that this pass does not reproduce";
}
