// Release verification: the record of one verification and every check that
// fills it. Compiled into both deliverables.
//
//   verify_installation   verify/verify_installation.cpp  the driver
//   PinnedRelease         verify/pinned_release.cpp       the record
//   Refusal               verify/refusal.cpp              why a verification refused
//   QD_REFUSAL_REASONS    verify/refusal_reasons.h        the limits and every reason
//   MANIFEST_HEADER       verify/manifest_format.h        the manifest's format
//   decode_hex_digits     verify/hex_digits.h             the manifest's hexadecimal digits
//   accept_entry_path     verify/manifest_path_rules.cpp  the path rules
//   open_anchored         verify/open_anchored.cpp        opening below the root
//   take_file_digest      verify/file_digest.cpp          SHA-256 through the system provider
//   scan_tree_complete    verify/scan_tree_complete.cpp   no unlisted files
//
//   ed25519_signature_valid verify/ed25519_check.cpp   the signature check (libsodium)
//   RELEASE_PUBLIC_KEY    verify/release_public_key.h     the compiled-in trust anchor
//
// Every test returns 1 or 0, every constructor a record or null, every
// opening a handle or INVALID_HANDLE_VALUE. Why a check failed is noted only
// into a Refusal that the caller asked for; both deliverables pass none, so
// neither ever says why it refused.
// This header holds what the launcher, the interface and the release tool
// call; what only the module itself and its tests call is in
// verify/verify_internal.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"
#include "verify/ed25519_check.h"
#include "verify/hex_digits.h"
#include "verify/manifest_format.h"
#include "verify/refusal_reasons.h"

// ---- Path rules and refusals -------------------------------------------------
// The byte rules of an entry path. {limit} is the rule's limit; the release tool
// shows {segment} (the segment at the rule's place) and {character} (the
// byte there).
#define QD_PATH_RULES(X)                                                                           \
    X(PATH_RULES_KEPT, 0, "it keeps every path rule")                                              \
    X(PATH_TOO_LONG, MAX_ENTRY_PATH_BYTES, "it is longer than {limit} bytes")                      \
    X(PATH_EMPTY, 0, "it is empty")                                                                \
    X(PATH_LEADING_SLASH, 0, "it begins with '/': entry paths are relative to the installation")   \
    X(PATH_TRAILING_SLASH, 0, "it ends with '/'")                                                  \
    X(PATH_EMPTY_SEGMENT, 0, "it has an empty segment (two '/' in a row)")                         \
    X(PATH_SPACE_AT_SEGMENT_END, 0,                                                                \
      "its segment {segment} ends with a space, which Windows strips from file names")             \
    X(PATH_FULL_STOP_AT_SEGMENT_END, 0,                                                            \
      "its segment {segment} ends with a full stop, which Windows strips from file names")         \
    X(PATH_DEVICE_NAME, 0,                                                                         \
      "its segment {segment} is a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9)")       \
    X(PATH_CONTROL_CHARACTER, 0, "it holds the control character {character}")                     \
    X(PATH_FORBIDDEN_CHARACTER, 0, "it holds {character}, which Windows does not allow in a name")

#define QD_PATH_RULE_ENUM(name, limit, message) name,
enum PathRule { QD_PATH_RULES(QD_PATH_RULE_ENUM) PATH_RULE_COUNT };
#undef QD_PATH_RULE_ENUM

// Why one verification refused: the first check that failed, or, while an
// observer watches (VerifyObserver), the failure at hand.
struct Refusal {
    RefusalReason reason;             // NOT_REFUSED while nothing is refused
    uint32_t manifest_line;           // 1-based, the header being line 1; 0 for no line
    qd_wchar path[PATH_BUFFER_UNITS]; // relative to the root, '/'; empty for the root or none
    DWORD system_error;               // GetLastError() at the failing platform call, or 0
    PathRule path_rule;               // for REFUSED_PATH_RULE: the byte rule broken
};

// 1 when the failure that note names concerns one entry alone (its reason's
// scope is ONE_ENTRY and neither memory nor descriptors ran out, after which
// every later check would fail the same way), so that an observed
// verification may go on past it; 0 when it ends every verification.
int refusal_concerns_one_entry(const Refusal* note);
// The form of the path that a note of reason holds.
RefusalPathForm refusal_path_form(RefusalReason reason);

// What a caller that watches one verification (the release tool's check)
// gives it; the deliverables give none. The calls are plain function
// pointers, context passed back to each.
struct VerifyObserver {
    // Asked at each failure that concerns one entry alone, once its note is
    // complete (its path relative to the root, its line): 1 has the
    // verification go on past it with the next line or entry and fail at
    // its end, 0 ends it there, as it always ends without an observer. A
    // failure that concerns more ends it without asking; its note is then
    // the refusal's.
    int (*goes_past)(void* context, const Refusal* note);
    // Told of each read of a release file or a listed file: the bytes it gave.
    void (*bytes_read)(void* context, uint32_t bytes);
    void* context;
};

// ---- The rules of a release's layout -------------------------------------------
// Pure: the driver's checks ask them, and so does the release tool's manifest
// of a tree before it lists it.

// An entry with these attributes (a listing's, GetFileAttributesW's or an
// open handle's) where type is looked for (FILE_ATTRIBUTE_DIRECTORY, or 0
// for a file): REFUSED_LINK for a reparse point, REFUSED_NOT_A_DIRECTORY or
// REFUSED_NOT_A_FILE for another type (a device is no file), else NOT_REFUSED.
RefusalReason entry_type_refused(DWORD attributes, DWORD type);
// REFUSED_TOO_MANY_DIRECTORIES when dirs_pinned directories fill the table
// already, else NOT_REFUSED.
RefusalReason pinned_dir_refused(uint32_t dirs_pinned);
// REFUSED_SCAN_TOO_DEEP for a directory depth levels below the top of a
// scan, beyond it; else NOT_REFUSED.
RefusalReason scan_depth_refused(uint32_t depth);

// ---- The record ------------------------------------------------------------

// What a lookup compares first of a path of the record, one word: the low 12
// bits of the path's length (every path of the record is shorter than 4096
// units) and, above them, the low 7 bits of each of its last
// PATH_KEY_TAIL_UNITS units with the ASCII letters folded (zeros where the
// path is shorter). Two paths equal under the path comparison have equal
// keys, so an entry whose key differs is passed with one comparison of a
// word, and only an entry whose key agrees is compared unit by unit. Paths
// under one root share long prefixes and differ near their ends.
static constexpr size_t PATH_KEY_TAIL_UNITS = 7;
typedef uint64_t PathKey;

// One verification: every handle it keeps open (the pin), the manifest's entry
// paths and the pinned directories' full paths. One heap block of fixed size,
// append-only, released as a whole by unpin_release. Each path's key lies in
// the table of keys beside its own, at the same slot: a lookup walks the keys
// side by side in one pass and reads a path only where its key agrees.
// refusal is where the checks note why they fail, and observer who watches:
// the driver's caller's while it verifies, else null (and noting does
// nothing). ancestor_handles holds the root's ancestors that open_anchored
// could open, from the top down: held so that none of them can be moved while
// the record lives, and never tested.
struct PinnedRelease {
    HANDLE handles[MAX_PINNED_HANDLES];
    qd_wchar* entry_paths[MAX_MANIFEST_ENTRIES];
    qd_wchar* dir_paths[MAX_PINNED_DIRS];
    PathKey entry_keys[MAX_MANIFEST_ENTRIES];
    PathKey dir_keys[MAX_PINNED_DIRS];
    uint32_t handle_count;
    uint32_t entry_count;
    uint32_t dir_count;
    Refusal* refusal;
    // Cleared, by the checks that only read the record too, once it has
    // ended the verification: it is asked about no failure twice.
    mutable const VerifyObserver* observer;
    HANDLE ancestor_handles[MAX_ROOT_ANCESTORS];
    uint32_t ancestor_count;
};

// Closes every handle (the root's ancestors' last), then frees every entry
// path, every directory path and the record. record must not be null and
// must not be used afterwards.
void unpin_release(PinnedRelease* record);
// Releases a string of the record's form (null does nothing): one of its
// path tables', or one that accept_entry_path made.
void record_path_free(qd_wchar* path);

// ---- Manifest path rules -----------------------------------------------------

// The first byte rule that path breaks, reading it from its start (the
// whole path's rules first, then each byte and each segment where it ends),
// or PATH_RULES_KEPT; reads exactly length bytes. When at is not null it receives the rule's place: the byte's
// offset for a character rule, the segment's start for a segment rule, 0 for
// a rule of the whole path.
PathRule path_rule_broken(const uint8_t* path, size_t length, size_t* at);
// An entry path through the whole rule set: the byte rules, the strict
// conversion from UTF-8 (MultiByteToWideChar refusing invalid characters) to
// 1 to MAX_ENTRY_PATH_UNITS UTF-16 units, and the UTF-16 rule. A new string
// in the record's form, which record_path_free releases, or null with the
// refusal noted in refusal.
qd_wchar* accept_entry_path(const uint8_t* path, size_t length, Refusal* refusal);

// ---- File digests --------------------------------------------------------------

// The SHA-256 of everything read from file, from its position to its end,
// taken into digest: 1, or 0 when the system provider cannot be loaded or
// fails or a read fails, with the refusal noted in refusal for path;
// observer (null for none) is told of each read. Neither closes nor rewinds
// the handle. The release tool writes its manifests' digests with it.
int take_file_digest(HANDLE file, uint8_t digest[SHA256_DIGEST_BYTES], Refusal* refusal,
                     const qd_wchar* path, const VerifyObserver* observer);

// ---- The driver ----------------------------------------------------------------

#define MANIFEST_FILE_NAME QD_W("native-integrity.txt")
#define SIGNATURE_FILE_NAME QD_W("native-integrity.sig")
#define RUNTIME_DIR_NAME QD_W("_brannock")
#define DATA_DIR_NAME QD_W("ravelwood")

// The deliverables and the program the launcher starts, each a required entry.
#define LAUNCHER_FILE_NAME QD_W("Quillarden.exe")
#define CORE_PROGRAM_FILE_NAME QD_W("QuillardenCore.exe")
#define LIBRARY_FILE_NAME QD_W("qd_verify.dll")

static constexpr uint32_t REQUIRED_ENTRY_COUNT = 6;
extern const qd_wchar* const REQUIRED_ENTRIES[REQUIRED_ENTRY_COUNT];

// Verifies the installation at root (absolute, no trailing separator, not
// empty) against RELEASE_PUBLIC_KEY and returns it pinned, or null with
// nothing left open or allocated. Says nothing of why.
PinnedRelease* verify_installation(const qd_wchar* root);

// The same verification against a key given at run time, noting into
// refusal (when not null) why it refused, and watched by observer (when not
// null, and only with a refusal to note into): the release tool's check.
// The deliverables pass RELEASE_PUBLIC_KEY and neither.
PinnedRelease* verify_installation_observed(const qd_wchar* root,
                                            const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES],
                                            Refusal* refusal, const VerifyObserver* observer);
