// A release on disk: its names, in the tool's terms (UTF-8 strings), taken
// from the verification's own (verify/verify.h), and the one reading of a
// release tree, through the platform layer as the verification reads it
// (FindFirstFileW, GetFileAttributesW), without following links.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/qd_release/output.h"
#include "verify/ed25519_check.h"

std::string manifest_file_name();  // "native-integrity.txt"
std::string signature_file_name(); // "native-integrity.sig"
std::string runtime_dir_name();    // "_brannock", which must exist
std::string data_dir_name();       // "ravelwood", scanned when present
std::vector<std::string> required_entries();

// A reparse point is a link; a device (a FIFO, socket or device on POSIX) is other.
enum class EntryKind { file, directory, link, other, missing };

struct TreeEntry {
    // Relative to the root, '/' between segments, in UTF-8; a name without
    // a Windows form shows as the layer shows it (utf8_of, text.h).
    std::string path;
    EntryKind kind;
    DWORD attributes; // as the listing gives them
    uint64_t size;    // a file's bytes, as the listing gives them
};

// What a path of a release is refused for, by the name of its check
// ("LINK", "REFUSED_PATH_RULE", "SAME_NAME_ON_WINDOWS").
struct ManifestProblem {
    std::string problem;
    std::string path;
    uint32_t line;       // of the manifest; 0 for a tree not listed yet
    std::string message; // naming the path, and its line
};

// Every entry below root (UTF-8), depth first, each directory before its
// contents, names in byte order; links are listed, never followed. false,
// with the failure, when a directory cannot be listed; entries then hold
// what was listed before it.
bool list_tree(const std::string& root, std::vector<TreeEntry>* entries, Failure* failure);

// path (root itself or below it) as the file system is handed it, in the
// verification's own form (wide_system_path: the \\?\ form of root, '\'
// between segments), so that the tool reads what the launcher will read;
// empty when it is too long for that form.
std::basic_string<qd_wchar> system_path_of(const qd_wchar* root, const qd_wchar* path);

// What GetFileAttributesW says of path (UTF-8).
EntryKind kind_of(const std::string& path);

// Whether file names a regular file and directory a directory: two operands
// given in each other's place ("sign KEY DIR" for "sign DIR KEY"), which the
// commands tell as that, a mistake of the command line, before either is read.
bool file_and_directory(const std::string& file, const std::string& directory);

// Why the directory given (absolute: its absolute form) can be no
// installation, in words that name it as given, or "" when it is a
// directory: it does not exist (on POSIX, saying so when it looks like a
// Windows path, a drive letter or two backslashes first), is a link (the
// verification follows none, the root included) or is not a directory.
// manifest and check tell it once, instead of every file they would miss.
std::string installation_root_problem(const std::string& given, const std::string& absolute);

// ---- A signed release ----------------------------------------------------------
// Every command that reads a release's signature reads it here (diff, and
// manifest of the old signature), against the key that release is checked
// against.

// That key: the one given (given_key not null), else the one compiled into
// the release's own Quillarden.exe.
struct ReleaseKey {
    uint8_t public_key[ED25519_PUBLIC_KEY_BYTES];
    bool given;
    bool test_key; // the launcher's is the test key
};
bool read_release_key(const std::string& directory, const uint8_t* given_key, ReleaseKey* key,
                      Failure* failure);

// Whether directory's native-integrity.sig holds exactly a signature of
// manifest (its bytes) under public_key; when it cannot be read, false with
// the failure.
bool release_signature_holds(const std::string& directory, const std::string& manifest,
                             const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                             Failure* failure);
