// The verification driver: the signed manifest, each of its lines in order,
// the required entries and the completeness scans. The first failed check
// ends the verification and releases everything it opened or allocated.
#include <string.h>

#include "verify/ed25519_check.h"
#include "verify/release_public_key.h"
#include "verify/verify_internal.h"

const qd_wchar* const REQUIRED_ENTRIES[REQUIRED_ENTRY_COUNT] = {
    QD_W("Quillarden.exe"), QD_W("QuillardenCore.exe"), QD_W("qd_verify.dll"),
    QD_W("varnel.json"),    QD_W("osterly.json"),       QD_W("mql5/Ferrowick.ex5"),
};

int join_under_root(qd_wchar* out, const qd_wchar* root, const qd_wchar* name)
{
    size_t root_units = wide_len(root);
    size_t name_units = wide_len(name);
    if (root_units + name_units > MAX_JOINED_UNITS)
        return 0;
    memcpy(out, root, root_units * sizeof(qd_wchar));
    out[root_units] = '\\';
    memcpy(out + root_units + 1, name, (name_units + 1) * sizeof(qd_wchar));
    return 1;
}

// Reads a whole release file of 1 to max_bytes bytes with a single read into
// a new buffer of size + 1 bytes (the last one a NUL). Null when the file is
// empty, too large, cannot be sized, or the read falls short.
static uint8_t* read_release_file(HANDLE file, uint32_t max_bytes, uint32_t* size_out)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 1 || size.QuadPart > (LONGLONG)max_bytes)
        return NULL;
    DWORD size_bytes = (DWORD)size.QuadPart;
    uint8_t* buffer = (uint8_t*)qd_calloc((size_t)size_bytes + 1, 1);
    if (buffer == NULL)
        return NULL;
    DWORD read = 0;
    if (!ReadFile(file, buffer, size_bytes, &read, NULL) || read != size_bytes) {
        qd_free(buffer);
        return NULL;
    }
    *size_out = size_bytes;
    return buffer;
}

static int hex_digit_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Lower-case hexadecimal only: a digest written in capitals is refused.
static int decode_digest(const uint8_t* hex, uint8_t digest[SHA256_DIGEST_BYTES])
{
    for (size_t i = 0; i < SHA256_DIGEST_BYTES; i++) {
        int high = hex_digit_value(hex[2 * i]);
        int low = hex_digit_value(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return 0;
        digest[i] = (uint8_t)(high << 4 | low);
    }
    return 1;
}

// Converts a path that passed the byte rules to a new UTF-16 string of 1 to
// MAX_ENTRY_PATH_UNITS units, refusing malformed UTF-8. Null on any failure.
static qd_wchar* convert_entry_path(const uint8_t* path, size_t length)
{
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (const char*)path, (int)length,
                                    NULL, 0);
    if (units < 1 || (size_t)units > MAX_ENTRY_PATH_UNITS)
        return NULL;
    qd_wchar* wide = record_path_alloc((size_t)units);
    if (wide == NULL)
        return NULL;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (const char*)path, (int)length, wide,
                            units) != units) {
        record_path_free(wide);
        return NULL;
    }
    record_path_seal(wide);
    return wide;
}

// One entry line from line_start up to its LF (excluded): decoded, checked,
// converted, recorded, opened, pinned and hashed.
static int verify_entry_line(PinnedRelease* record, const qd_wchar* root, const uint8_t* line,
                             size_t line_bytes)
{
    if (line_bytes < MIN_ENTRY_LINE_BYTES || line[64] != ' ')
        return 0;
    if (record->entry_count >= MAX_MANIFEST_ENTRIES)
        return 0;
    uint8_t expected[SHA256_DIGEST_BYTES];
    if (!decode_digest(line, expected))
        return 0;
    const uint8_t* path = line + 65;
    size_t path_bytes = line_bytes - 65;
    if (!is_safe_manifest_path(path, path_bytes))
        return 0;
    qd_wchar* wide = convert_entry_path(path, path_bytes);
    if (wide == NULL)
        return 0;
    if (!is_safe_wide_path(wide) || manifest_contains(record, wide)) {
        record_path_free(wide);
        return 0;
    }
    record->entry_paths[record->entry_count++] = wide;

    HANDLE file = open_anchored(record, root, wide);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    record->handles[record->handle_count++] = file;
    return file_digest_matches(file, expected);
}

static int verify_entry_lines(PinnedRelease* record, const qd_wchar* root, const uint8_t* manifest,
                              uint32_t manifest_bytes)
{
    size_t position = MANIFEST_HEADER_BYTES;
    do {
        const uint8_t* line = manifest + position;
        const uint8_t* lf = (const uint8_t*)memchr(line, '\n', manifest_bytes - position);
        if (lf == NULL)
            return 0;
        if (!verify_entry_line(record, root, line, (size_t)(lf - line)))
            return 0;
        position = (size_t)(lf - manifest) + 1;
    } while (position < manifest_bytes);
    return 1;
}

// Everything after the two release files are pinned; 1 when the installation
// passes. The buffers are the caller's to free.
static int verify_release_files(PinnedRelease* record, const qd_wchar* root,
                                const uint8_t public_key[32], HANDLE manifest_file,
                                HANDLE signature_file, uint8_t** manifest_out,
                                uint8_t** signature_out)
{
    uint32_t manifest_bytes = 0;
    uint32_t signature_bytes = 0;
    // The signature is read even when the manifest is unusable; either one
    // failing fails the verification.
    *manifest_out = read_release_file(manifest_file, MAX_MANIFEST_BYTES, &manifest_bytes);
    *signature_out = read_release_file(signature_file, RELEASE_SIGNATURE_BYTES, &signature_bytes);
    if (*signature_out == NULL || *manifest_out == NULL)
        return 0;
    if (signature_bytes != RELEASE_SIGNATURE_BYTES)
        return 0;
    if (manifest_bytes < MIN_MANIFEST_BYTES ||
        !ed25519_signature_valid(*signature_out, public_key, *manifest_out, manifest_bytes))
        return 0;
    // The header is looked at only once the signature holds.
    if (memcmp(*manifest_out, MANIFEST_HEADER, MANIFEST_HEADER_BYTES) != 0)
        return 0;
    if (!verify_entry_lines(record, root, *manifest_out, manifest_bytes))
        return 0;

    for (uint32_t i = 0; i < REQUIRED_ENTRY_COUNT; i++) {
        if (!manifest_contains(record, REQUIRED_ENTRIES[i]))
            return 0;
    }
    if (!scan_tree_complete(record, root, RUNTIME_DIR_NAME, 0))
        return 0;

    qd_wchar data_dir[PATH_BUFFER_UNITS];
    if (!join_under_root(data_dir, root, DATA_DIR_NAME))
        return 0;
    if (GetFileAttributesW(data_dir) == INVALID_FILE_ATTRIBUTES) {
        // Only a data directory that is not there may go unscanned: one whose
        // attributes cannot be read (access denied, an I/O error) fails, and
        // so does a twin of it in another case where the file system tells
        // the two apart, since that one would never be scanned.
        DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
               scanned_dir_stands_alone(root, DATA_DIR_NAME, 0);
    }
    return scan_tree_complete(record, root, DATA_DIR_NAME, 0);
}

PinnedRelease* verify_installation_with_key(const qd_wchar* root, const uint8_t public_key[32])
{
    PinnedRelease* record = (PinnedRelease*)qd_calloc(1, sizeof(PinnedRelease));
    if (record == NULL)
        return NULL;

    // The first opening pins the root directory itself.
    HANDLE manifest_file = open_anchored(record, root, MANIFEST_FILE_NAME);
    HANDLE signature_file = open_anchored(record, root, SIGNATURE_FILE_NAME);
    if (manifest_file != INVALID_HANDLE_VALUE)
        record->handles[record->handle_count++] = manifest_file;
    if (signature_file != INVALID_HANDLE_VALUE)
        record->handles[record->handle_count++] = signature_file;

    uint8_t* manifest = NULL;
    uint8_t* signature = NULL;
    int verified = manifest_file != INVALID_HANDLE_VALUE &&
                   signature_file != INVALID_HANDLE_VALUE &&
                   verify_release_files(record, root, public_key, manifest_file, signature_file,
                                        &manifest, &signature);
    qd_free(manifest);
    qd_free(signature);
    if (!verified) {
        unpin_release(record);
        return NULL;
    }
    return record;
}

PinnedRelease* verify_installation(const qd_wchar* root)
{
    return verify_installation_with_key(root, RELEASE_PUBLIC_KEY);
}
