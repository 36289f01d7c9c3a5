// The verification's limits and every reason it can refuse for, once. Pure:
// the manifest's codec (verify/manifest_format.cpp) answers with these
// reasons without the module's header and the platform behind it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/wide_string.h"
#include "verify/ed25519_check.h"
#include "verify/manifest_format.h"

// ---- Limits ----------------------------------------------------------------
// Path buffers and the bound of every join: PATH_BUFFER_UNITS and
// MAX_JOINED_UNITS (platform/wide_string.h); the manifest's sizes and limits:
// verify/manifest_format.h.
static constexpr uint32_t MAX_PINNED_DIRS = 8192;
// The two release files, one file per entry and one handle per directory:
// the table cannot overflow while the other two keep their limits.
static constexpr uint32_t MAX_PINNED_HANDLES = 2 + MAX_MANIFEST_ENTRIES + MAX_PINNED_DIRS;
// The root's ancestors: each ends before a separator of the root, and a root
// fits a path buffer, so no root has more than half a buffer of them.
static constexpr uint32_t MAX_ROOT_ANCESTORS = PATH_BUFFER_UNITS / 2;
static_assert(MAX_PINNED_HANDLES == 16386, "the handles that the POSIX layer's table holds room for");

static constexpr size_t MAX_ENTRY_PATH_BYTES = 4096;
static constexpr size_t MAX_ENTRY_PATH_UNITS = 4095;
static constexpr uint32_t MAX_SCAN_DEPTH = 32;

// ---- Refusals ---------------------------------------------------------------
enum RefusalPathForm { PATH_TEXT, PATH_BYTES };
enum RefusalScope { ONE_ENTRY, WHOLE_RELEASE };

// Every check that can refuse, once: its name, the limit its message prints
// ({limit}; 0 for none), the form of the path it notes (PATH_TEXT: UTF-16 as
// the verification holds it; PATH_BYTES: a manifest path refused before it
// has a UTF-16 form, its bytes one unit each), what its failure concerns
// (ONE_ENTRY: a line, a listed file, a required entry or what the scan met,
// so that an observed verification may go on past it with the next one;
// WHOLE_RELEASE: going on would be meaningless) and its message for the
// release tool. Placeholders: {path} the path (the root when it is empty),
// {limit}, {top} the path's first segment, {rule} which path rule the path
// breaks, {key} the public key, {header} the manifest header.
#define QD_REFUSAL_REASONS(X)                                                                      \
    X(NOT_REFUSED, 0, PATH_TEXT, WHOLE_RELEASE, "nothing was refused")                             \
    X(REFUSED_NO_MEMORY, 0, PATH_TEXT, WHOLE_RELEASE, "memory ran out")                            \
    X(REFUSED_JOIN_TOO_LONG, MAX_JOINED_UNITS, PATH_TEXT, ONE_ENTRY,                               \
      "{path} is too long to be reached: the two parts of a joined path may hold {limit} "         \
      "UTF-16 units together")                                                                     \
    X(REFUSED_TOO_MANY_DIRECTORIES, MAX_PINNED_DIRS, PATH_TEXT, WHOLE_RELEASE,                     \
      "{path} would be one directory more than the {limit} that the verification holds open")      \
    X(REFUSED_NOT_OPENED, 0, PATH_TEXT, ONE_ENTRY, "{path} cannot be opened")                      \
    X(REFUSED_NOT_EXAMINED, 0, PATH_TEXT, ONE_ENTRY, "the attributes of {path} cannot be read")    \
    X(REFUSED_LINK, 0, PATH_TEXT, ONE_ENTRY,                                                       \
      "{path} is a link or another reparse point; the verification follows none, the root "        \
      "included")                                                                                  \
    X(REFUSED_NOT_A_DIRECTORY, 0, PATH_TEXT, ONE_ENTRY, "{path} is not a directory")               \
    X(REFUSED_NOT_A_FILE, 0, PATH_TEXT, ONE_ENTRY,                                               \
      "{path} is not a plain file (a directory or a device)")                                      \
    X(REFUSED_NOT_SIZED, 0, PATH_TEXT, WHOLE_RELEASE, "the size of {path} cannot be read")         \
    X(REFUSED_NOT_READ, 0, PATH_TEXT, ONE_ENTRY, "{path} cannot be read to its end")               \
    X(REFUSED_MANIFEST_EMPTY, 0, PATH_TEXT, WHOLE_RELEASE, "the manifest is empty")                \
    X(REFUSED_MANIFEST_TOO_LARGE, MAX_MANIFEST_BYTES, PATH_TEXT, WHOLE_RELEASE,                    \
      "the manifest holds more than {limit} bytes")                                                \
    X(REFUSED_SIGNATURE_SIZE, ED25519_SIGNATURE_BYTES, PATH_TEXT, WHOLE_RELEASE,                   \
      "the signature file does not hold exactly {limit} bytes")                                    \
    X(REFUSED_MANIFEST_TOO_SHORT, MIN_MANIFEST_BYTES, PATH_TEXT, WHOLE_RELEASE,                    \
      "the manifest holds no entry line: it is shorter than {limit} bytes")                        \
    X(REFUSED_SIGNATURE_INVALID, 0, PATH_TEXT, WHOLE_RELEASE,                                      \
      "the signature does not verify under the public key {key}: the manifest was changed "        \
      "after signing, or signed with another key")                                                 \
    X(REFUSED_HEADER, 0, PATH_TEXT, WHOLE_RELEASE,                                                 \
      "it is not exactly {header} ended by a line feed (CR LF line ends fail here too)")           \
    X(REFUSED_LINE_WITHOUT_LF, 0, PATH_TEXT, WHOLE_RELEASE, "it is not ended by a line feed")      \
    X(REFUSED_LINE_TOO_SHORT, MIN_ENTRY_LINE_BYTES, PATH_TEXT, WHOLE_RELEASE,                      \
      "it holds fewer than {limit} bytes before its line feed: too few for a digest, a space "     \
      "and a path")                                                                                \
    X(REFUSED_NO_SPACE_AFTER_DIGEST, DIGEST_DIGITS, PATH_TEXT, WHOLE_RELEASE,                      \
      "it has no space after its {limit}-digit digest")                                            \
    X(REFUSED_TOO_MANY_ENTRIES, MAX_MANIFEST_ENTRIES, PATH_TEXT, WHOLE_RELEASE,                    \
      "it is one entry more than the {limit} a manifest may hold")                                 \
    X(REFUSED_DIGEST_DIGITS, 0, PATH_TEXT, ONE_ENTRY,                                              \
      "its digest holds a character other than 0-9 and a-f (upper-case A-F is refused too)")       \
    X(REFUSED_PATH_RULE, 0, PATH_BYTES, ONE_ENTRY, "{path} breaks a path rule: {rule}")            \
    X(REFUSED_PATH_NOT_UTF8, 0, PATH_BYTES, ONE_ENTRY, "{path} is not valid UTF-8")                \
    X(REFUSED_PATH_TOO_MANY_UNITS, MAX_ENTRY_PATH_UNITS, PATH_BYTES, ONE_ENTRY,                    \
      "{path} is longer than {limit} UTF-16 code units")                                           \
    X(REFUSED_SUPERSCRIPT_DEVICE, 0, PATH_TEXT, ONE_ENTRY,                                         \
      "{path} has a segment that is a Windows device name (COM or LPT with a superscript digit)")  \
    X(REFUSED_DUPLICATE_ENTRY, 0, PATH_TEXT, ONE_ENTRY,                                            \
      "{path} is listed a second time (paths are compared with ASCII letter case folded)")         \
    X(REFUSED_HASH_PROVIDER, 0, PATH_TEXT, WHOLE_RELEASE,                                          \
      "the system SHA-256 provider failed on {path}")                                              \
    X(REFUSED_DIGEST_DIFFERS, 0, PATH_TEXT, ONE_ENTRY,                                             \
      "the digest of {path} differs from the listed one: the file was changed")                    \
    X(REFUSED_REQUIRED_ENTRY_MISSING, 0, PATH_TEXT, ONE_ENTRY,                                     \
      "the required entry {path} is not listed in the manifest")                                   \
    X(REFUSED_SCANNED_DIR_MISSING, 0, PATH_TEXT, ONE_ENTRY, "there is no {path} directory")        \
    X(REFUSED_SCANNED_DIR_TWIN, 0, PATH_TEXT, ONE_ENTRY,                                           \
      "{path} has a twin beside it whose name differs in ASCII letter case only; the scan would "  \
      "pass over one of them")                                                                     \
    X(REFUSED_DATA_DIR_IN_OTHER_CASE, 0, PATH_TEXT, ONE_ENTRY,                                     \
      "{path} is there only in another ASCII letter case, which the scan would pass over")         \
    X(REFUSED_NOT_LISTED, 0, PATH_TEXT, ONE_ENTRY, "the directory {path} cannot be listed")        \
    X(REFUSED_SCAN_TOO_DEEP, MAX_SCAN_DEPTH, PATH_TEXT, ONE_ENTRY,                                 \
      "{path} lies deeper than {limit} levels below {top}, beyond the scan")                       \
    X(REFUSED_UNLISTED_FILE, 0, PATH_TEXT, ONE_ENTRY,                                              \
      "{path} is not listed in the manifest ({top} may hold only listed files)")                   \
    X(REFUSED_FILE_VOUCHED_FOR, 0, PATH_TEXT, ONE_ENTRY,                                           \
      "{path} matches a manifest entry that another file, differing in ASCII letter case only, "   \
      "already matched; one entry vouches for one file")

#define QD_REFUSAL_ENUM(name, limit, path_form, scope, message) name,
enum RefusalReason : int { QD_REFUSAL_REASONS(QD_REFUSAL_ENUM) REFUSAL_REASON_COUNT };
#undef QD_REFUSAL_ENUM
