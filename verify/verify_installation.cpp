// The verification driver, in three steps: read the signed manifest, verify
// its lines, verify that the installation is complete. The first failed check
// ends the verification and releases everything it opened or allocated; only
// an observer (the release tool's check, verify.h) has the loops go on past
// the failures of single entries, and the verification then fails at its end.
#include <string.h>

#include "verify/ed25519_check.h"
#include "verify/release_public_key.h"
#include "verify/verify_internal.h"

const qd_wchar* const REQUIRED_ENTRIES[REQUIRED_ENTRY_COUNT] = {
    LAUNCHER_FILE_NAME, CORE_PROGRAM_FILE_NAME, LIBRARY_FILE_NAME,
    QD_W("varnel.json"), QD_W("osterly.json"), QD_W("mql5/Ferrowick.ex5"),
};

// What a release file may hold, and how a size outside that is refused.
struct ReleaseFileRule {
    const qd_wchar* name;
    uint32_t max_bytes;
    RefusalReason empty;
    RefusalReason too_large;
};

static const ReleaseFileRule MANIFEST_FILE = {MANIFEST_FILE_NAME, MAX_MANIFEST_BYTES,
                                              REFUSED_MANIFEST_EMPTY, REFUSED_MANIFEST_TOO_LARGE};
static const ReleaseFileRule SIGNATURE_FILE = {SIGNATURE_FILE_NAME, ED25519_SIGNATURE_BYTES,
                                               REFUSED_SIGNATURE_SIZE, REFUSED_SIGNATURE_SIZE};

// A release file read whole: size bytes and a NUL after them.
struct ReleaseFileBytes {
    uint8_t* bytes;
    uint32_t size;
};

// The two release files. free_signed_manifest is the one place that frees
// their buffers.
struct SignedManifest {
    ReleaseFileBytes manifest;
    ReleaseFileBytes signature;
};

static void free_signed_manifest(SignedManifest* signed_manifest)
{
    qd_free(signed_manifest->manifest.bytes);
    qd_free(signed_manifest->signature.bytes);
}

// open_anchored, and the handle recorded when there is one.
static HANDLE open_release_file(PinnedRelease* record, const qd_wchar* root,
                                const ReleaseFileRule* rule)
{
    HANDLE file = open_anchored(record, root, rule->name);
    if (file != INVALID_HANDLE_VALUE)
        record->handles[record->handle_count++] = file;
    return file;
}

// Reads a whole release file of 1 to rule->max_bytes bytes with a single read
// into a new buffer of size + 1 bytes. A file of another size is refused
// before anything is allocated or read.
static int read_release_file(PinnedRelease* record, HANDLE file, const ReleaseFileRule* rule,
                             ReleaseFileBytes* out)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return note_refusal(record->refusal, REFUSED_NOT_SIZED, rule->name, GetLastError());
    if (size.QuadPart < 1)
        return note_refusal(record->refusal, rule->empty, rule->name, 0);
    if (size.QuadPart > (LONGLONG)rule->max_bytes)
        return note_refusal(record->refusal, rule->too_large, rule->name, 0);
    DWORD size_bytes = (DWORD)size.QuadPart;
    out->bytes = (uint8_t*)qd_calloc((size_t)size_bytes + 1, 1);
    if (out->bytes == NULL)
        return note_refusal(record->refusal, REFUSED_NO_MEMORY, rule->name, 0);
    DWORD read_bytes = 0;
    if (!ReadFile(file, out->bytes, size_bytes, &read_bytes, NULL))
        return note_refusal(record->refusal, REFUSED_NOT_READ, rule->name, GetLastError());
    observe_bytes_read(record->observer, read_bytes);
    if (read_bytes != size_bytes)
        return note_refusal(record->refusal, REFUSED_NOT_READ, rule->name, 0);
    out->size = size_bytes;
    return 1;
}

// Step 1: both release files opened (the first opening pins the root
// directory itself) and read whole, the signature checked over the whole
// manifest, then the header.
static int read_signed_manifest(PinnedRelease* record, const qd_wchar* root,
                                const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                                SignedManifest* signed_manifest)
{
    // Each file is opened, and then read, even when the other one fails;
    // either one failing fails the verification.
    HANDLE manifest_file = open_release_file(record, root, &MANIFEST_FILE);
    HANDLE signature_file = open_release_file(record, root, &SIGNATURE_FILE);
    if (manifest_file == INVALID_HANDLE_VALUE || signature_file == INVALID_HANDLE_VALUE)
        return 0;
    int manifest_read = read_release_file(record, manifest_file, &MANIFEST_FILE,
                                          &signed_manifest->manifest);
    int signature_read = read_release_file(record, signature_file, &SIGNATURE_FILE,
                                           &signed_manifest->signature);
    if (!manifest_read || !signature_read)
        return 0;

    const ReleaseFileBytes* manifest = &signed_manifest->manifest;
    const ReleaseFileBytes* signature = &signed_manifest->signature;
    if (signature->size != ED25519_SIGNATURE_BYTES)
        return note_refusal(record->refusal, REFUSED_SIGNATURE_SIZE, SIGNATURE_FILE_NAME, 0);
    // Read whole, the manifest can be refused for its size only as too short.
    RefusalReason size_refused = manifest_size_refused(manifest->size);
    if (size_refused != NOT_REFUSED)
        return note_refusal(record->refusal, size_refused, MANIFEST_FILE_NAME, 0);
    if (!ed25519_signature_valid(signature->bytes, public_key, manifest->bytes, manifest->size))
        return note_refusal(record->refusal, REFUSED_SIGNATURE_INVALID, SIGNATURE_FILE_NAME, 0);
    // The header is looked at only once the signature holds.
    if (!manifest_header_matches(manifest->bytes, manifest->size)) {
        note_refusal(record->refusal, REFUSED_HEADER, MANIFEST_FILE_NAME, 0);
        note_refusal_line(record->refusal, 1);
        return 0;
    }
    return 1;
}

// One entry line read in its form: its path checked, converted, recorded,
// opened, pinned and hashed.
static int verify_entry_line(PinnedRelease* record, const qd_wchar* root,
                             const ManifestLine* line)
{
    qd_wchar* path = accept_entry_path(line->path, line->path_bytes, record->refusal);
    if (path == NULL)
        return 0;
    if (manifest_contains(record, path)) {
        note_refusal(record->refusal, REFUSED_DUPLICATE_ENTRY, path, 0);
        record_path_free(path);
        return 0;
    }
    // From here on the record owns the path.
    append_entry_path(record, path);

    HANDLE file = open_anchored(record, root, path);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    record->handles[record->handle_count++] = file;
    uint8_t digest[SHA256_DIGEST_BYTES];
    if (!take_file_digest(file, digest, record->refusal, path, record->observer))
        return 0;
    if (!digests_equal(digest, line->digest))
        return note_refusal(record->refusal, REFUSED_DIGEST_DIFFERS, path, 0);
    return 1;
}

// Step 2: every line after the header, in order; each entry is opened and
// hashed before the next line is parsed.
static int verify_entry_lines(PinnedRelease* record, const qd_wchar* root,
                              const ReleaseFileBytes* manifest)
{
    uint32_t line_number = 1;
    size_t position = MANIFEST_HEADER_BYTES;
    int every_line_verified = 1;
    do {
        line_number++;
        ManifestLine line;
        RefusalReason form = read_manifest_line(manifest->bytes, manifest->size, position,
                                                record->entry_count, &line);
        int verified = form != NOT_REFUSED ? note_refusal(record->refusal, form, NULL, 0)
                                           : verify_entry_line(record, root, &line);
        if (!verified) {
            note_refusal_line(record->refusal, line_number);
            if (!pass_over_refusal(record, root))
                return 0;
            every_line_verified = 0;
        }
        position = line.next;
    } while (position < manifest->size);
    return every_line_verified;
}

// Step 3: the required entries are listed, "_brannock" holds only listed
// files, and so does "ravelwood" when it is there.
static int verify_completeness(PinnedRelease* record, const qd_wchar* root)
{
    int complete = 1;
    for (uint32_t i = 0; i < REQUIRED_ENTRY_COUNT; i++) {
        if (!manifest_contains(record, REQUIRED_ENTRIES[i])) {
            note_refusal(record->refusal, REFUSED_REQUIRED_ENTRY_MISSING, REQUIRED_ENTRIES[i], 0);
            if (!pass_over_refusal(record, root))
                return 0;
            complete = 0;
        }
    }
    if (!scan_tree_complete(record, root, RUNTIME_DIR_NAME)) {
        if (!pass_over_refusal(record, root))
            return 0;
        complete = 0;
    }

    qd_wchar data_dir[PATH_BUFFER_UNITS];
    if (!wide_join_path(data_dir, root, DATA_DIR_NAME))
        return note_refusal(record->refusal, REFUSED_JOIN_TOO_LONG, DATA_DIR_NAME, 0);
    qd_wchar system_data_dir[SYSTEM_PATH_UNITS];
    if (GetFileAttributesW(wide_system_path(system_data_dir, root, data_dir)) !=
        INVALID_FILE_ATTRIBUTES)
        return scan_tree_complete(record, root, DATA_DIR_NAME) && complete;
    // Only a data directory that is not there may go unscanned: one whose
    // attributes cannot be read (access denied, an I/O error) fails, and so
    // does a twin of it in another case where the file system tells the two
    // apart, since that one would never be scanned.
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
        return note_refusal(record->refusal, REFUSED_NOT_EXAMINED, DATA_DIR_NAME, error);
    return scanned_dir_stands_alone(record, root, DATA_DIR_NAME, 0) && complete;
}

PinnedRelease* verify_installation_observed(const qd_wchar* root,
                                            const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                                            Refusal* refusal, const VerifyObserver* observer)
{
    PinnedRelease* record = (PinnedRelease*)qd_calloc(1, sizeof(PinnedRelease));
    if (record == NULL) {
        note_refusal(refusal, REFUSED_NO_MEMORY, NULL, 0);
        return NULL;
    }
    record->refusal = refusal;
    record->observer = observer;

    SignedManifest signed_manifest;
    memset(&signed_manifest, 0, sizeof signed_manifest);
    int manifest_read = read_signed_manifest(record, root, public_key, &signed_manifest);
    int verified = manifest_read && verify_entry_lines(record, root, &signed_manifest.manifest);
    // Past lines that failed one by one, an observer has the installation's
    // completeness verified too.
    if (manifest_read && (verified || pass_over_refusal(record, root)))
        verified = verify_completeness(record, root) && verified;
    free_signed_manifest(&signed_manifest);
    // The record outlives the call; the caller's refusal and observer need not.
    record->refusal = NULL;
    record->observer = NULL;
    if (!verified) {
        note_refusal_below_root(refusal, root);
        unpin_release(record);
        return NULL;
    }
    return record;
}

PinnedRelease* verify_installation(const qd_wchar* root)
{
    return verify_installation_observed(root, RELEASE_PUBLIC_KEY, NULL, NULL);
}
