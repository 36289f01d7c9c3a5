// Release verification: the record of one verification and every check that
// fills it. Compiled into both deliverables.
//
//   verify_installation   verify/verify_installation.cpp  the driver
//   PinnedRelease         verify/pinned_release.cpp       the record
//   Refusal               verify/refusal.cpp              why a verification refused
//   decode_hex_digits     verify/hex_digits.cpp           the manifest's hexadecimal digits
//   is_safe_*_path        verify/manifest_path_rules.cpp  the path rules
//   open_anchored         verify/open_anchored.cpp        opening below the root
//   file_digest_matches   verify/file_digest.cpp          SHA-256 through the system provider
//   scan_tree_complete    verify/scan_tree_complete.cpp   no unlisted files
//
//   ed25519_signature_valid verify/ed25519_check.cpp   the signature check (libsodium)
//   RELEASE_PUBLIC_KEY    verify/release_public_key.h     the compiled-in trust anchor
//
// Every test returns 1 or 0, every constructor a record or null, every
// opening a handle or INVALID_HANDLE_VALUE. Why a check failed is noted only
// into a Refusal that the caller asked for; both deliverables pass none, so
// neither ever says why it refused.
// What only the module itself and its tests call is in verify/verify_internal.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// ---- Limits ----------------------------------------------------------------
// Path buffers and the bound of every join: PATH_BUFFER_UNITS and
// MAX_JOINED_UNITS (platform/wide_string.h).
static constexpr uint32_t MAX_MANIFEST_ENTRIES = 8192;
static constexpr uint32_t MAX_PINNED_DIRS = 8192;
// The two release files, one file per entry and one handle per directory:
// the table cannot overflow while the other two keep their limits.
static constexpr uint32_t MAX_PINNED_HANDLES = 2 + MAX_MANIFEST_ENTRIES + MAX_PINNED_DIRS;

static constexpr size_t MAX_ENTRY_PATH_BYTES = 4096;
static constexpr size_t MAX_ENTRY_PATH_UNITS = 4095;
static constexpr uint32_t MAX_SCAN_DEPTH = 32;

static constexpr size_t SHA256_DIGEST_BYTES = 32;
static constexpr DWORD DIGEST_READ_BYTES = 65536;

static constexpr uint32_t MAX_MANIFEST_BYTES = 0x200000; // 2,097,152
static constexpr uint32_t MIN_MANIFEST_BYTES = 30;       // the header and one LF more
static constexpr uint32_t MANIFEST_HEADER_BYTES = 29;
static constexpr char MANIFEST_HEADER[] = "QUILLARDEN-NATIVE-MANIFEST-1\n";
static constexpr uint32_t RELEASE_SIGNATURE_BYTES = 64;
static constexpr uint32_t DIGEST_DIGITS = 2 * SHA256_DIGEST_BYTES;
static constexpr uint32_t MIN_ENTRY_LINE_BYTES = DIGEST_DIGITS + 2; // digest, space, one path byte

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

// Every check that can refuse, once: its name, the limit its message prints
// ({limit}; 0 for none), the form of the path it notes (PATH_TEXT: UTF-16 as
// the verification holds it; PATH_BYTES: a manifest path refused before it
// has a UTF-16 form, its bytes one unit each) and its message for the
// release tool. Placeholders: {path} the path (the root when it is empty),
// {limit}, {top} the path's first segment, {rule} which path rule the path
// breaks, {key} the public key, {header} the manifest header.
#define QD_REFUSAL_REASONS(X)                                                                      \
    X(NOT_REFUSED, 0, PATH_TEXT, "nothing was refused")                                            \
    X(REFUSED_NO_MEMORY, 0, PATH_TEXT, "memory ran out")                                           \
    X(REFUSED_JOIN_TOO_LONG, MAX_JOINED_UNITS, PATH_TEXT,                                          \
      "{path} is too long to be reached: the two parts of a joined path may hold {limit} "         \
      "UTF-16 units together")                                                                     \
    X(REFUSED_TOO_MANY_DIRECTORIES, MAX_PINNED_DIRS, PATH_TEXT,                                    \
      "{path} would be one directory more than the {limit} that the verification holds open")      \
    X(REFUSED_NOT_OPENED, 0, PATH_TEXT, "{path} cannot be opened")                                 \
    X(REFUSED_NOT_EXAMINED, 0, PATH_TEXT, "the attributes of {path} cannot be read")               \
    X(REFUSED_LINK, 0, PATH_TEXT,                                                                  \
      "{path} is a link or another reparse point; the verification follows none, the root "        \
      "included")                                                                                  \
    X(REFUSED_NOT_A_DIRECTORY, 0, PATH_TEXT, "{path} is not a directory")                          \
    X(REFUSED_NOT_A_FILE, 0, PATH_TEXT, "{path} is a directory, not a file")                       \
    X(REFUSED_NOT_SIZED, 0, PATH_TEXT, "the size of {path} cannot be read")                        \
    X(REFUSED_NOT_READ, 0, PATH_TEXT, "{path} cannot be read to its end")                          \
    X(REFUSED_MANIFEST_EMPTY, 0, PATH_TEXT, "the manifest is empty")                               \
    X(REFUSED_MANIFEST_TOO_LARGE, MAX_MANIFEST_BYTES, PATH_TEXT,                                   \
      "the manifest holds more than {limit} bytes")                                                \
    X(REFUSED_SIGNATURE_SIZE, RELEASE_SIGNATURE_BYTES, PATH_TEXT,                                  \
      "the signature file does not hold exactly {limit} bytes")                                    \
    X(REFUSED_MANIFEST_TOO_SHORT, MIN_MANIFEST_BYTES, PATH_TEXT,                                   \
      "the manifest holds no entry line: it is shorter than {limit} bytes")                        \
    X(REFUSED_SIGNATURE_INVALID, 0, PATH_TEXT,                                                     \
      "the signature does not verify under the public key {key}: the manifest was changed "        \
      "after signing, or signed with another key")                                                 \
    X(REFUSED_HEADER, 0, PATH_TEXT,                                                                \
      "it is not exactly {header} ended by a line feed (CR LF line ends fail here too)")           \
    X(REFUSED_LINE_WITHOUT_LF, 0, PATH_TEXT, "it is not ended by a line feed")                     \
    X(REFUSED_LINE_TOO_SHORT, MIN_ENTRY_LINE_BYTES, PATH_TEXT,                                     \
      "it holds fewer than {limit} bytes before its line feed: too few for a digest, a space "     \
      "and a path")                                                                                \
    X(REFUSED_NO_SPACE_AFTER_DIGEST, DIGEST_DIGITS, PATH_TEXT,                                     \
      "it has no space after its {limit}-digit digest")                                            \
    X(REFUSED_TOO_MANY_ENTRIES, MAX_MANIFEST_ENTRIES, PATH_TEXT,                                   \
      "it is one entry more than the {limit} a manifest may hold")                                 \
    X(REFUSED_DIGEST_DIGITS, 0, PATH_TEXT,                                                         \
      "its digest holds a character other than 0-9 and a-f (upper-case A-F is refused too)")       \
    X(REFUSED_PATH_RULE, 0, PATH_BYTES, "{path} breaks a path rule: {rule}")                       \
    X(REFUSED_PATH_NOT_UTF8, 0, PATH_BYTES, "{path} is not valid UTF-8")                           \
    X(REFUSED_PATH_TOO_MANY_UNITS, MAX_ENTRY_PATH_UNITS, PATH_BYTES,                               \
      "{path} is longer than {limit} UTF-16 code units")                                           \
    X(REFUSED_SUPERSCRIPT_DEVICE, 0, PATH_TEXT,                                                    \
      "{path} has a segment that is a Windows device name (COM or LPT with a superscript digit)")  \
    X(REFUSED_DUPLICATE_ENTRY, 0, PATH_TEXT,                                                       \
      "{path} is listed a second time (paths are compared with ASCII letter case folded)")         \
    X(REFUSED_HASH_PROVIDER, 0, PATH_TEXT, "the system SHA-256 provider failed on {path}")        \
    X(REFUSED_DIGEST_DIFFERS, 0, PATH_TEXT,                                                        \
      "the digest of {path} differs from the listed one: the file was changed")                    \
    X(REFUSED_REQUIRED_ENTRY_MISSING, 0, PATH_TEXT,                                                \
      "the required entry {path} is not listed in the manifest")                                   \
    X(REFUSED_SCANNED_DIR_MISSING, 0, PATH_TEXT, "there is no {path} directory")                   \
    X(REFUSED_SCANNED_DIR_TWIN, 0, PATH_TEXT,                                                      \
      "{path} has a twin beside it whose name differs in ASCII letter case only; the scan would "  \
      "pass over one of them")                                                                     \
    X(REFUSED_DATA_DIR_IN_OTHER_CASE, 0, PATH_TEXT,                                                \
      "{path} is there only in another ASCII letter case, which the scan would pass over")         \
    X(REFUSED_NOT_LISTED, 0, PATH_TEXT, "the directory {path} cannot be listed")                   \
    X(REFUSED_SCAN_TOO_DEEP, MAX_SCAN_DEPTH, PATH_TEXT,                                            \
      "{path} lies deeper than {limit} levels below {top}, beyond the scan")                      \
    X(REFUSED_UNLISTED_FILE, 0, PATH_TEXT,                                                         \
      "{path} is not listed in the manifest ({top} may hold only listed files)")                   \
    X(REFUSED_FILE_VOUCHED_FOR, 0, PATH_TEXT,                                                      \
      "{path} matches a manifest entry that another file, differing in ASCII letter case only, "   \
      "already matched; one entry vouches for one file")

#define QD_REFUSAL_ENUM(name, limit, path_form, message) name,
enum RefusalReason { QD_REFUSAL_REASONS(QD_REFUSAL_ENUM) REFUSAL_REASON_COUNT };
#undef QD_REFUSAL_ENUM

// Why one verification refused: the first check that failed.
//
// Every failure, for the release tool's check: a caller that gives a list of
// further notes (more, with room for more_capacity of them, at least one)
// asks the driver to go on past each failure that concerns one entry alone
// (a line whose digest or path is refused, a listed file that is missing,
// cannot be opened or read or has another digest, a missing required entry,
// an unlisted file, a link or twin met by the scan, a scanned directory that
// is missing or cannot be listed) with the next line or entry, and to fail at
// the end. A failure that makes going on meaningless (the release files
// cannot be read, their size, signature, header or line framing is wrong,
// too many entries or directories, memory or descriptors ran out, the hash
// provider failed) still ends the verification at once. The refusal itself
// names the first failure; more[0 .. more_count) the later ones in order, the
// latest always in more[more_count - 1]: once the list is full each new
// failure takes its last place, and more_dropped counts the ones that lost
// it. The verification allocates nothing for this; the caller owns the list.
// Without a list (more null: the deliverables, which pass no refusal at
// all, and the tool's --first) the first failure ends the verification.
struct Refusal {
    RefusalReason reason;             // NOT_REFUSED while nothing is refused
    uint32_t manifest_line;           // 1-based, the header being line 1; 0 for no line
    qd_wchar path[PATH_BUFFER_UNITS]; // relative to the root, '/'; empty for the root or none
    DWORD system_error;               // GetLastError() at the failing platform call, or 0
    PathRule path_rule;               // for REFUSED_PATH_RULE: the byte rule broken
    Refusal* more;                    // the caller's: notes of the later failures, or null
    uint32_t more_capacity;           // the caller's: how many notes more has room for
    uint32_t more_count;              // notes written into more
    uint32_t more_dropped;            // later failures whose notes were overwritten: more was full
    uint32_t note_open;               // 1 while the latest note still names the failure at hand
};

// 1 when a verification that keeps going goes on past the failure that note
// names (one that concerns a single entry), 0 when that failure ends it.
int refusal_concerns_one_entry(const Refusal* note);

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
// refusal is where the checks note why they fail: the driver's caller's
// Refusal while it verifies, else null (and noting does nothing).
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
};

// 1 when some entry path equals path under the path comparison, else 0.
int manifest_contains(const PinnedRelease* record, const qd_wchar* path);

// Closes every handle, then frees every entry path, every directory path and
// the record. record must not be null and must not be used afterwards.
void unpin_release(PinnedRelease* record);

// ---- Hexadecimal digits ------------------------------------------------------
// The one codec of the system's hexadecimal text: lower-case digits, two per
// byte, the high nibble first.

// Decodes 2 * byte_count digits into bytes: 1, or 0 at the first character
// that is not 0-9 or a-f (upper-case A-F included), bytes then partly written.
int decode_hex_digits(const uint8_t* digits, size_t byte_count, uint8_t* bytes);
// Writes the 2 * byte_count digits of bytes into digits, without a terminator.
void encode_hex_digits(const uint8_t* bytes, size_t byte_count, char* digits);

// ---- Manifest path rules -----------------------------------------------------

// The first byte rule that path breaks, reading it from its start (the
// whole path's rules first, then each byte and each segment where it ends),
// or PATH_RULES_KEPT; reads exactly length bytes. When at is not null it receives the rule's place: the byte's
// offset for a character rule, the segment's start for a segment rule, 0 for
// a rule of the whole path.
PathRule path_rule_broken(const uint8_t* path, size_t length, size_t* at);
// The byte rules as a test: path_rule_broken(path, length, NULL) == PATH_RULES_KEPT.
int is_safe_manifest_path(const uint8_t* path, size_t length);
// The UTF-16 rule: no segment named COM or LPT with a superscript digit.
int is_safe_wide_path(const qd_wchar* path);
// An entry path through the whole rule set: the byte rules, the strict
// conversion from UTF-8 (MultiByteToWideChar refusing invalid characters) to
// 1 to MAX_ENTRY_PATH_UNITS UTF-16 units, and the UTF-16 rule. A new string
// in the record's form, which record_path_free releases, or null with the
// refusal noted in refusal.
qd_wchar* accept_entry_path(const uint8_t* path, size_t length, Refusal* refusal);
// Releases a string of the record's path tables (null does nothing).
void record_path_free(qd_wchar* path);

// ---- Anchored opening --------------------------------------------------------

// Opens root + '\' + name for reading (read sharing only), without following a
// reparse point anywhere from the root down. Each directory on the way that the
// record does not hold yet is opened, tested and pinned into the record. The
// file handle is the caller's to record; INVALID_HANDLE_VALUE on any failure.
HANDLE open_anchored(PinnedRelease* record, const qd_wchar* root, const qd_wchar* name);

// ---- File digests --------------------------------------------------------------

// 1 when the SHA-256 of everything read from file, from its position to its
// end, equals expected. Neither closes nor rewinds the handle.
int file_digest_matches(HANDLE file, const uint8_t expected[SHA256_DIGEST_BYTES]);
// The same digest taken into digest: 1, or 0 when the system provider cannot
// be loaded or fails or a read fails, with the refusal noted in refusal for
// path. The release tool writes its manifests' digests with it.
int take_file_digest(HANDLE file, uint8_t digest[SHA256_DIGEST_BYTES], Refusal* refusal,
                     const qd_wchar* path);

// ---- Completeness scan ---------------------------------------------------------

// 1 when root\relative_dir and all its subdirectories hold no reparse point and
// no file that is not a manifest entry of the record, and no two files that
// the same entry would vouch for (names that differ in ASCII case only, where
// the file system keeps both). The top directory itself must be the only
// entry of its parent with its name under the path comparison, and no
// reparse point. The caller passes depth 0.
int scan_tree_complete(const PinnedRelease* record, const qd_wchar* root,
                       const qd_wchar* relative_dir, uint32_t depth);

// ---- The driver ----------------------------------------------------------------

#define MANIFEST_FILE_NAME QD_W("native-integrity.txt")
#define SIGNATURE_FILE_NAME QD_W("native-integrity.sig")
#define RUNTIME_DIR_NAME QD_W("_brannock")
#define DATA_DIR_NAME QD_W("ravelwood")

static constexpr uint32_t REQUIRED_ENTRY_COUNT = 6;
extern const qd_wchar* const REQUIRED_ENTRIES[REQUIRED_ENTRY_COUNT];

// Verifies the installation at root (absolute, no trailing separator, not
// empty) against RELEASE_PUBLIC_KEY and returns it pinned, or null with
// nothing left open or allocated. Says nothing of why.
PinnedRelease* verify_installation(const qd_wchar* root);

// The same verification against a key given at run time. When refusal is not
// null it starts zeroed but for its list of further notes (more and
// more_capacity, which the caller may set) and, after a refusal, names the
// first check that failed and, with a list, every later one (the release
// tool's check); the deliverables pass RELEASE_PUBLIC_KEY and no refusal.
PinnedRelease* verify_installation_with_key(const qd_wchar* root, const uint8_t public_key[32],
                                            Refusal* refusal);
