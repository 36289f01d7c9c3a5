#include "verify/manifest_format.h"

#include <string.h>

#include "verify/hex_digits.h"
#include "verify/refusal_reasons.h"

RefusalReason manifest_size_refused(uint64_t size)
{
    if (size < 1)
        return REFUSED_MANIFEST_EMPTY;
    if (size > MAX_MANIFEST_BYTES)
        return REFUSED_MANIFEST_TOO_LARGE;
    if (size < MIN_MANIFEST_BYTES)
        return REFUSED_MANIFEST_TOO_SHORT;
    return NOT_REFUSED;
}

RefusalReason entry_count_refused(uint64_t entries)
{
    return entries > MAX_MANIFEST_ENTRIES ? REFUSED_TOO_MANY_ENTRIES : NOT_REFUSED;
}

int manifest_header_matches(const uint8_t* manifest, size_t size)
{
    return size >= MANIFEST_HEADER_BYTES &&
           memcmp(manifest, MANIFEST_HEADER, MANIFEST_HEADER_BYTES) == 0;
}

RefusalReason read_manifest_line(const uint8_t* manifest, size_t size, size_t at,
                                 uint32_t entries_before, ManifestLine* line)
{
    const uint8_t* start = manifest + at;
    const uint8_t* lf = (const uint8_t*)memchr(start, '\n', size - at);
    if (lf == NULL)
        return REFUSED_LINE_WITHOUT_LF;
    line->next = (size_t)(lf - manifest) + 1;
    size_t line_bytes = (size_t)(lf - start);
    if (line_bytes < MIN_ENTRY_LINE_BYTES)
        return REFUSED_LINE_TOO_SHORT;
    if (start[DIGEST_DIGITS] != ' ')
        return REFUSED_NO_SPACE_AFTER_DIGEST;
    RefusalReason too_many = entry_count_refused((uint64_t)entries_before + 1);
    if (too_many != NOT_REFUSED)
        return too_many;
    if (!decode_hex_digits(start, SHA256_DIGEST_BYTES, line->digest))
        return REFUSED_DIGEST_DIGITS;
    line->path = start + DIGEST_DIGITS + 1;
    line->path_bytes = line_bytes - DIGEST_DIGITS - 1;
    return NOT_REFUSED;
}

size_t write_manifest_line(const uint8_t digest[SHA256_DIGEST_BYTES], const uint8_t* path,
                           size_t path_bytes, char* out)
{
    encode_hex_digits(digest, SHA256_DIGEST_BYTES, out);
    out[DIGEST_DIGITS] = ' ';
    memcpy(out + DIGEST_DIGITS + 1, path, path_bytes);
    out[DIGEST_DIGITS + 1 + path_bytes] = '\n';
    return manifest_line_bytes(path_bytes);
}
