// Release verification: the record of one verification and every check that
// fills it. Compiled into both deliverables.
//
//   verify_installation   verify/verify_installation.cpp  the driver
//   PinnedRelease         verify/pinned_release.cpp       the record
//   is_safe_*_path        verify/manifest_path_rules.cpp  the path rules
//   open_anchored         verify/open_anchored.cpp        opening below the root
//   file_digest_matches   verify/file_digest.cpp          SHA-256 through the system provider
//   scan_tree_complete    verify/scan_tree_complete.cpp   no unlisted files
//
//   ed25519_signature_valid verify/ed25519_check.cpp   the signature check (libsodium)
//   RELEASE_PUBLIC_KEY    verify/release_public_key.h     the compiled-in trust anchor
//
// Every test returns 1 or 0, every constructor a record or null, every
// opening a handle or INVALID_HANDLE_VALUE. Nothing reports why it failed.
// What only the module itself and its tests call is in verify/verify_internal.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// ---- Limits ----------------------------------------------------------------
static constexpr uint32_t MAX_MANIFEST_ENTRIES = 8192;
static constexpr uint32_t MAX_PINNED_DIRS = 8192;
// The two release files, one file per entry and one handle per directory:
// the table cannot overflow while the other two keep their limits.
static constexpr uint32_t MAX_PINNED_HANDLES = 2 + MAX_MANIFEST_ENTRIES + MAX_PINNED_DIRS;

// Path buffers hold 4096 UTF-16 units with the terminator.
static constexpr size_t PATH_BUFFER_UNITS = 4096;
// A root and a relative name may add up to this many units: with the
// backslash and the terminator the joined path fills at most 4095 units.
static constexpr size_t MAX_JOINED_UNITS = 4093;

// ---- The record ------------------------------------------------------------

// One verification: every handle it keeps open (the pin), the manifest's entry
// paths and the pinned directories' full paths. One heap block of fixed size,
// append-only, released as a whole by unpin_release.
struct PinnedRelease {
    HANDLE handles[MAX_PINNED_HANDLES];
    qd_wchar* entry_paths[MAX_MANIFEST_ENTRIES];
    qd_wchar* dir_paths[MAX_PINNED_DIRS];
    uint32_t handle_count;
    uint32_t entry_count;
    uint32_t dir_count;
};

// 1 when some entry path equals path under the path comparison, else 0.
int manifest_contains(const PinnedRelease* record, const qd_wchar* path);

// Closes every handle, then frees every entry path, every directory path and
// the record. record must not be null and must not be used afterwards.
void unpin_release(PinnedRelease* record);

// ---- Manifest path rules -----------------------------------------------------
static constexpr size_t MAX_ENTRY_PATH_BYTES = 4096;
static constexpr size_t MAX_ENTRY_PATH_UNITS = 4095;

// The byte rules of an entry path, on the UTF-8 bytes as they stand in the
// manifest line. Reads exactly length bytes.
int is_safe_manifest_path(const uint8_t* path, size_t length);
// The UTF-16 rule: no segment named COM or LPT with a superscript digit.
int is_safe_wide_path(const qd_wchar* path);

// ---- Anchored opening --------------------------------------------------------

// Opens root + '\' + name for reading (read sharing only), without following a
// reparse point anywhere from the root down. Each directory on the way that the
// record does not hold yet is opened, tested and pinned into the record. The
// file handle is the caller's to record; INVALID_HANDLE_VALUE on any failure.
HANDLE open_anchored(PinnedRelease* record, const qd_wchar* root, const qd_wchar* name);

// ---- File digests --------------------------------------------------------------
static constexpr size_t SHA256_DIGEST_BYTES = 32;
static constexpr DWORD DIGEST_READ_BYTES = 65536;

// 1 when the SHA-256 of everything read from file, from its position to its
// end, equals expected. Neither closes nor rewinds the handle.
int file_digest_matches(HANDLE file, const uint8_t expected[SHA256_DIGEST_BYTES]);

// ---- Completeness scan ---------------------------------------------------------
static constexpr uint32_t MAX_SCAN_DEPTH = 32;

// 1 when root\relative_dir and all its subdirectories hold no reparse point and
// no file that is not a manifest entry of the record, and no two files that
// the same entry would vouch for (names that differ in ASCII case only, where
// the file system keeps both). The top directory itself must be the only
// entry of its parent with its name under the path comparison, and no
// reparse point. The caller passes depth 0.
int scan_tree_complete(const PinnedRelease* record, const qd_wchar* root,
                       const qd_wchar* relative_dir, uint32_t depth);

// ---- The driver ----------------------------------------------------------------
static constexpr uint32_t MAX_MANIFEST_BYTES = 0x200000; // 2,097,152
static constexpr uint32_t MIN_MANIFEST_BYTES = 30;       // the header and one LF more
static constexpr uint32_t MANIFEST_HEADER_BYTES = 29;
static constexpr char MANIFEST_HEADER[] = "QUILLARDEN-NATIVE-MANIFEST-1\n";
static constexpr uint32_t RELEASE_SIGNATURE_BYTES = 64;
static constexpr uint32_t MIN_ENTRY_LINE_BYTES = 66; // digest, space, one path byte

#define MANIFEST_FILE_NAME QD_W("native-integrity.txt")
#define SIGNATURE_FILE_NAME QD_W("native-integrity.sig")
#define RUNTIME_DIR_NAME QD_W("_brannock")
#define DATA_DIR_NAME QD_W("ravelwood")

static constexpr uint32_t REQUIRED_ENTRY_COUNT = 6;
extern const qd_wchar* const REQUIRED_ENTRIES[REQUIRED_ENTRY_COUNT];

// Verifies the installation at root (absolute, no trailing separator, not
// empty) against RELEASE_PUBLIC_KEY and returns it pinned, or null with
// nothing left open or allocated.
PinnedRelease* verify_installation(const qd_wchar* root);

// The same verification against a key given at run time (the release tool's
// check); the deliverables only ever pass RELEASE_PUBLIC_KEY.
PinnedRelease* verify_installation_with_key(const qd_wchar* root, const uint8_t public_key[32]);
