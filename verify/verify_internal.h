// The verification's own helpers: called between its files and by their
// tests, never by the deliverables' other rooms.
#pragma once

#include "verify/verify.h"

// ---- The record ------------------------------------------------------------
// The slot of the entry path that equals path under the path comparison
// (wide_equal_ascii_fold), or NO_MANIFEST_ENTRY. path is in manifest form:
// relative, '/'. Entries are unique under the comparison, so the slot names
// the one entry that vouches for path.
static constexpr uint32_t NO_MANIFEST_ENTRY = MAX_MANIFEST_ENTRIES;
uint32_t manifest_entry_slot(const PinnedRelease* record, const qd_wchar* path);

// ---- File digests ------------------------------------------------------------
// The one-time loading of the system SHA-256 provider ("bcrypt.dll", system
// directory only) for InitOnceExecuteOnce.
BOOL CALLBACK load_hash_provider(PINIT_ONCE once, PVOID parameter, PVOID* context);

// 1 when the two digests are equal; combines all 32 bytes without an early
// exit, so the time taken does not depend on where they differ.
int digests_equal(const uint8_t a[SHA256_DIGEST_BYTES], const uint8_t b[SHA256_DIGEST_BYTES]);

// ---- Completeness scan -------------------------------------------------------
// 1 when the parent of root\relative_dir lists exactly `expected` entries
// whose name equals relative_dir's last segment under the path comparison
// (0 or 1), none of them a reparse point; 0 otherwise, and when the parent
// cannot be listed. relative_dir uses '/' or '\' between segments.
int scanned_dir_stands_alone(const qd_wchar* root, const qd_wchar* relative_dir,
                             uint32_t expected);

// ---- The driver ----------------------------------------------------------------
// Writes root + '\' + name into out (PATH_BUFFER_UNITS units) and returns 1
// when the two lengths add up to at most MAX_JOINED_UNITS; otherwise returns 0
// and leaves out untouched. Converts and normalises nothing.
int join_under_root(qd_wchar* out, const qd_wchar* root, const qd_wchar* name);
