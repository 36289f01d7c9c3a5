// The verification's own helpers: called between its files and by their
// tests, never by the deliverables' other rooms.
#pragma once

#include "verify/verify.h"

// ---- Refusals ----------------------------------------------------------------
// One rule: the first note stands. A check notes where it fails, before any
// caller learns of the failure, so the first note is also the deepest and
// most specific; later notes of the callers change nothing. Noting into a
// null refusal does nothing. Every write into a Refusal is in refusal.cpp.
// With an observer (verify.h) the note of a failure stands until the driver
// goes past it (pass_over_refusal); the next failure is then noted anew.

// Notes reason with path (null for none; cut to fit) and the system error
// (0 for none). Returns 0, the answer of the check that failed.
int note_refusal(Refusal* refusal, RefusalReason reason, const qd_wchar* path,
                 DWORD system_error);
// The same for a manifest path that has no UTF-16 form yet (the PATH_BYTES
// reasons): its bytes, one unit each, and the byte rule it breaks
// (PATH_RULES_KEPT for none).
int note_refused_bytes(Refusal* refusal, RefusalReason reason, PathRule rule,
                       const uint8_t* path, size_t length, DWORD system_error);
// Names the manifest line of a refusal noted while the driver was at it.
void note_refusal_line(Refusal* refusal, uint32_t manifest_line);
// Turns a noted path below root (root, '\', relative path) into the relative
// path, and the root itself into the empty path.
void note_refusal_below_root(Refusal* refusal, const qd_wchar* root);
// Asked by the driver's loops where a check of one line or entry failed: 1
// when the record's observer goes past the failure at hand (one that
// concerns that entry alone, its note then cleared), or when every failure
// so far was gone past already (within a deeper loop); 0, the verification
// then ending as it always does, without an observer or a refusal, for a
// failure that concerns more, and where the observer ends it.
int pass_over_refusal(const PinnedRelease* record, const qd_wchar* root);
// Tells observer (null for none) of bytes read.
void observe_bytes_read(const VerifyObserver* observer, DWORD bytes);

// ---- The record ------------------------------------------------------------
// 1 when some entry path equals path under the path comparison, else 0.
int manifest_contains(const PinnedRelease* record, const qd_wchar* path);

// The strings of the two path tables are heap strings (qd_calloc, wide_dup)
// that the record owns once appended; their keys (PathKey, verify.h) are the
// record's own.

// The key of the units-long string s.
void path_key_of(const qd_wchar* s, size_t units, PathKey* key);
// Append path and its key at the next slot of entry_paths or dir_paths; the
// record owns path from then on. The caller has tested the table's limit.
void append_entry_path(PinnedRelease* record, qd_wchar* path);
void append_dir_path(PinnedRelease* record, qd_wchar* path);

// The slot of the entry path that equals path under the path comparison
// (wide_equal_ascii_fold), or NO_MANIFEST_ENTRY. path is in manifest form:
// relative, '/'. Entries are unique under the comparison, so the slot names
// the one entry that vouches for path.
static constexpr uint32_t NO_MANIFEST_ENTRY = MAX_MANIFEST_ENTRIES;
uint32_t manifest_entry_slot(const PinnedRelease* record, const qd_wchar* path);
// 1 when dir_paths holds path, which is units long, under the path
// comparison, else 0.
int dir_is_pinned(const PinnedRelease* record, const qd_wchar* path, size_t units);

// ---- Manifest path rules -----------------------------------------------------
// The byte rules as a test: path_rule_broken(path, length, NULL) == PATH_RULES_KEPT.
int is_safe_manifest_path(const uint8_t* path, size_t length);
// The UTF-16 rule: no segment named COM or LPT with a superscript digit.
int is_safe_wide_path(const qd_wchar* path);

// '/' (manifest form) or '\' (the system's): where a path's segments part.
inline int is_path_separator(qd_wchar c)
{
    return c == '/' || c == '\\';
}

// ---- Anchored opening --------------------------------------------------------

// Opens root + '\' + name for reading (read sharing only), without following a
// reparse point anywhere from the root down. Each directory on the way that the
// record does not hold yet is opened, tested and pinned into the record; when
// that is the root, each of its ancestors that can be opened is held first.
// The file handle is the caller's to record; INVALID_HANDLE_VALUE on any
// failure.
HANDLE open_anchored(PinnedRelease* record, const qd_wchar* root, const qd_wchar* name);

// ---- File digests ------------------------------------------------------------
static constexpr DWORD DIGEST_READ_BYTES = 65536;

// 1 when the SHA-256 of everything read from file, from its position to its
// end, equals expected. Neither closes nor rewinds the handle.
int file_digest_matches(HANDLE file, const uint8_t expected[SHA256_DIGEST_BYTES]);
// The one-time loading of the system SHA-256 provider ("bcrypt.dll", system
// directory only) for InitOnceExecuteOnce.
BOOL CALLBACK load_hash_provider(PINIT_ONCE once, PVOID parameter, PVOID* context);

// 1 when the two digests are equal; combines all 32 bytes without an early
// exit, so the time taken does not depend on where they differ.
int digests_equal(const uint8_t a[SHA256_DIGEST_BYTES], const uint8_t b[SHA256_DIGEST_BYTES]);

// ---- Completeness scan ---------------------------------------------------------

// 1 when root\relative_dir and all its subdirectories hold no reparse point and
// no file that is not a manifest entry of the record, and no two files that
// the same entry would vouch for (names that differ in ASCII case only, where
// the file system keeps both). The top directory itself must be the only
// entry of its parent with its name under the path comparison, and no
// reparse point.
int scan_tree_complete(const PinnedRelease* record, const qd_wchar* root,
                       const qd_wchar* relative_dir);

// 1 when the parent of root\relative_dir lists exactly `expected` entries
// whose name equals relative_dir's last segment under the path comparison
// (0 or 1), none of them a reparse point; 0 otherwise, and when the parent
// cannot be listed, with the refusal noted in the record.
// relative_dir uses '/' or '\' between segments.
int scanned_dir_stands_alone(const PinnedRelease* record, const qd_wchar* root,
                             const qd_wchar* relative_dir, uint32_t expected);
