// The manifest's format, once: what native-integrity.txt holds and how one of
// its entry lines reads and is written. The driver verifies manifests by it;
// the release tool writes, reads and compares them by it. Pure: no platform
// call, no allocation.
//
//   MANIFEST_HEADER                      the first line, its LF included
//   <64 lower-case hexadecimal digits> <path>\n   one line per entry
#pragma once

#include <stddef.h>
#include <stdint.h>

static constexpr size_t SHA256_DIGEST_BYTES = 32;

// ---- Sizes and limits ------------------------------------------------------
static constexpr char MANIFEST_HEADER[] = "QUILLARDEN-NATIVE-MANIFEST-1\n";
static constexpr uint32_t MANIFEST_HEADER_BYTES = sizeof MANIFEST_HEADER - 1;
// The header and one LF more: anything shorter holds no entry line.
static constexpr uint32_t MIN_MANIFEST_BYTES = MANIFEST_HEADER_BYTES + 1;
static constexpr uint32_t MAX_MANIFEST_BYTES = 0x200000;
static_assert(MAX_MANIFEST_BYTES == 2097152, "the limit the messages print as 2,097,152");
static constexpr uint32_t MAX_MANIFEST_ENTRIES = 8192;

static constexpr uint32_t DIGEST_DIGITS = 2 * SHA256_DIGEST_BYTES;
// A digest, its space and one path byte, the LF excluded.
static constexpr uint32_t MIN_ENTRY_LINE_BYTES = DIGEST_DIGITS + 2;

// The bytes of an entry line whose path takes path_bytes, its LF included.
constexpr size_t manifest_line_bytes(size_t path_bytes)
{
    return DIGEST_DIGITS + 1 + path_bytes + 1;
}

// ---- Reading -----------------------------------------------------------------
// Defined with the table of reasons (verify/refusal_reasons.h).
enum RefusalReason : int;

// REFUSED_TOO_MANY_ENTRIES for a manifest of more than MAX_MANIFEST_ENTRIES
// entries, else NOT_REFUSED.
RefusalReason entry_count_refused(uint64_t entries);
// REFUSED_MANIFEST_EMPTY, REFUSED_MANIFEST_TOO_LARGE or
// REFUSED_MANIFEST_TOO_SHORT for a manifest of that size, else NOT_REFUSED.
RefusalReason manifest_size_refused(uint64_t size);

// 1 when the size bytes of manifest begin with the whole header, else 0.
int manifest_header_matches(const uint8_t* manifest, size_t size);

// One entry line of a manifest: its digest and its path, which points into
// the manifest's bytes and is not checked against the path rules here.
struct ManifestLine {
    uint8_t digest[SHA256_DIGEST_BYTES];
    const uint8_t* path;
    size_t path_bytes;
    size_t next; // where the next line begins, just past this one's LF
};

// Reads the entry line at offset at of the size bytes of manifest:
// NOT_REFUSED with line filled, or the reason its form is refused, in the
// order the checks are made: REFUSED_LINE_WITHOUT_LF, REFUSED_LINE_TOO_SHORT,
// REFUSED_NO_SPACE_AFTER_DIGEST, REFUSED_TOO_MANY_ENTRIES (entries_before,
// the entries taken so far, is MAX_MANIFEST_ENTRIES already) and
// REFUSED_DIGEST_DIGITS. line->next is set whenever the line has its LF.
RefusalReason read_manifest_line(const uint8_t* manifest, size_t size, size_t at,
                                 uint32_t entries_before, ManifestLine* line);

// ---- Writing -----------------------------------------------------------------

// Writes the entry line of digest and path (its digits, a space, the path and
// a LF) into out, which has room for manifest_line_bytes(path_bytes) bytes;
// returns that count.
size_t write_manifest_line(const uint8_t digest[SHA256_DIGEST_BYTES], const uint8_t* path,
                           size_t path_bytes, char* out);
