/*
 * Reads the key record out of the executables that check a release and compares those executables
 * with a reference build. read_key_record accepts a record only after the section, its size, its
 * magic, a scan of the whole file and the format have passed; read_deliverable_key wraps it with
 * opening, closing and the path in the message. Both deliverables_trust and deliverables_differing
 * walk KEY_CARRIERS: the first compares each record's key with the release's, the second compares
 * the files themselves after authenticode_view and signing_padding have removed what signing alone
 * changes. Failures come back as text for the caller to print.
 */
#include "tools/qd_release/deliverable_key.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "api/launcher_exit_codes.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/host.h"
#include "tools/qd_release/key_files.h"
#include "tools/qd_release/text.h"
#include "verify/release_public_key.h"
#include "verify/verify.h"

// The files that carry the key record and check against it, and what each
// would do with a release signed for another key.
struct KeyCarrier {
    const qd_wchar* name;
    std::string refusal;
};
// Its order is the order of the results of both functions that walk it. The refusal texts are
// built when the program starts, so no other static initializer may rely on them.
static const KeyCarrier KEY_CARRIERS[] = {
    {LAUNCHER_FILE_NAME, "the launcher would refuse this release (exit status " +
                             std::to_string(EXIT_NOT_VERIFIED) + ")"},
    {LIBRARY_FILE_NAME, "the library's qd_verify_release would answer no"},
};

// The whole file is read in pieces of this size, each overlapping the last
// by the magic's length less one byte.
static constexpr uint64_t MAGIC_SCAN_PIECE_BYTES = 1 << 20;

// Whether the record's magic appears in the file only at record_offset: a
// second copy is a second record, which a reader of the section table might
// take for the one the code reads.
static bool magic_only_at(const ExecutableFile& file, uint64_t record_offset, Failure* failure)
{
    // Says nothing about whether the magic is at record_offset itself: a file without it passes
    // too. The caller has to compare the bytes there first, as read_key_record does.
    const size_t magic_bytes = RELEASE_KEY_MAGIC_BYTES;
    std::string piece;
    for (uint64_t start = 0; start < file.size; start += MAGIC_SCAN_PIECE_BYTES) {
        uint64_t left = file.size - start;
        // The overlap lets a copy across a boundary be seen whole, and only once. With a magic of
        // 8 bytes, say, a full piece is 1048583 bytes: a copy starting at 1048575 just fits in the
        // first piece, while one at 1048576 has only 7 bytes there and is found as the start of
        // the second.
        uint64_t length = left < MAGIC_SCAN_PIECE_BYTES + magic_bytes - 1
                              ? left
                              : MAGIC_SCAN_PIECE_BYTES + magic_bytes - 1;
        if (!read_file_bytes(file, start, length, &piece, failure))
            return false;
        const char* begin = piece.data();
        const char* end = begin + piece.size();
        // After a match the search resumes one byte further on, not behind the whole magic, so
        // that overlapping copies are found as well.
        for (const char* at = begin; (size_t)(end - at) >= magic_bytes; at++) {
            const char* magic = RELEASE_KEY_MAGIC;
            at = std::search(at, end, magic, magic + magic_bytes);
            if (at == end)
                break;
            uint64_t found = start + (uint64_t)(at - begin);
            if (found != record_offset)
                return failed(
                    failure,
                    "the key record's magic appears at offset " + std::to_string(found) +
                        " as well as in its " RELEASE_KEY_SECTION " section at offset " +
                        std::to_string(record_offset) +
                        ": a second key record, which a reader could take for the one its code "
                        "reads");
        }
    }
    return true;
}

// The messages begin with "it" or "its" because read_deliverable_key puts the path before them. On
// failure *key may be partly written: flags is stored before its own check, test_key and
// public_key only once everything has passed.
bool read_key_record(const ExecutableFile& file, DeliverableKey* key, Failure* failure)
{
    std::vector<const ExecutableSection*> found = sections_named(file, RELEASE_KEY_SECTION);
    if (found.empty())
        return failed(failure,
                      "it holds no compiled-in key: it has no " RELEASE_KEY_SECTION
                      " section (not a Quillarden deliverable, or one built before the key had a "
                      "section of its own)");
    if (found.size() > 1)
        return failed(failure, "it has " + std::to_string(found.size()) +
                                   " " RELEASE_KEY_SECTION " sections; a deliverable has one");
    const ExecutableSection& section = *found[0];
    // A section that is both writable and not loaded is reported as writable.
    if (!section.loaded || section.writable)
        return failed(failure, std::string("its " RELEASE_KEY_SECTION " section is ") +
                                   (section.writable ? "writable" : "not loaded") +
                                   "; a deliverable's key record is loaded and read-only");
    const size_t record_bytes = sizeof(ReleaseKeyRecord);
    // Only a section too short for the record is refused; bytes after the record are allowed, and
    // only the first record_bytes are read.
    if (section.file_size < record_bytes)
        return failed(failure, "its " RELEASE_KEY_SECTION " section holds " +
                                   std::to_string(section.file_size) + " bytes, fewer than the " +
                                   std::to_string(record_bytes) + "-byte key record");
    // record_offset is an offset in the file, not a load address: the record is read from there,
    // and the scan below takes the same offset as the one place where the magic may be.
    uint64_t record_offset;
    std::string record;
    if (!loaded_section_bytes(file, section, record_bytes, &record_offset, failure) ||
        !read_file_bytes(file, record_offset, record_bytes, &record, failure))
        return false;
    if (memcmp(record.data(), RELEASE_KEY_MAGIC, RELEASE_KEY_MAGIC_BYTES) != 0)
        return failed(failure, "its " RELEASE_KEY_SECTION
                               " section does not begin with the key record's magic");
    if (!magic_only_at(file, record_offset, failure))
        return false;
    // The format version comes before the other fields, since their meaning and place hold only
    // for the version known here.
    uint32_t version = le32_at(record, offsetof(ReleaseKeyRecord, format_version));
    if (version != RELEASE_KEY_FORMAT_VERSION)
        return failed(failure, "its key record has format version " + std::to_string(version) +
                                   "; this qd-release reads version " +
                                   std::to_string(RELEASE_KEY_FORMAT_VERSION));
    key->flags = le32_at(record, offsetof(ReleaseKeyRecord, flags));
    // An unknown flag is refused rather than ignored, as it could change what the record means.
    // Flags of 0x00000003, for example, leave 0x00000002 after the mask and are refused, while
    // 0x00000001 is a test key and passes.
    if ((key->flags & ~RELEASE_KEY_FLAG_TEST_KEY) != 0) {
        char flags[16];
        snprintf(flags, sizeof flags, "0x%08X", key->flags);
        failure->message = std::string("its key record has flags ") + flags +
                           ", of which this qd-release knows only bit 0 (the test key)";
        return false;
    }
    key->test_key = (key->flags & RELEASE_KEY_FLAG_TEST_KEY) != 0;
    memcpy(key->public_key, record.data() + offsetof(ReleaseKeyRecord, public_key),
           sizeof key->public_key);
    return true;
}

// A deliverable is a few megabytes; compared whole, both in memory.
static constexpr size_t MAX_COMPARED_DELIVERABLE_BYTES = 512u << 20;

bool read_deliverable_key(const std::string& path, DeliverableKey* key, Failure* failure)
{
    ExecutableFile file;
    bool ok = open_executable(path, &file, failure) && read_key_record(file, key, failure);
    // Runs after a failed open too, so close_executable has to accept a file that open_executable
    // did not finish opening.
    close_executable(&file);
    if (!ok)
        failure->message = path + ": " + failure->message;
    return ok;
}

std::string describe_key(const DeliverableKey& key)
{
    return "key id " + key_id(key.public_key) + (key.test_key ? " (a TEST-KEY build)" : "");
}

// Gives one entry for each carrier, trusting or not, so the caller has to look at trusts or
// failure. failure is NULL only when the file was read and holds public_key; a test key counts
// like any other here.
std::vector<DeliverableTrust> deliverables_trust(const std::string& root,
                                                 const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES])
{
    std::vector<DeliverableTrust> found;
    for (const KeyCarrier& carrier : KEY_CARRIERS) {
        DeliverableTrust trust;
        trust.file = utf8_of(carrier.name);
        Failure unread;
        trust.read = read_deliverable_key(join_path(root, trust.file), &trust.key, &unread);
        // The key is compared only when it was read, so an unread deliverable never counts as
        // trusting.
        trust.trusts =
            trust.read && memcmp(trust.key.public_key, public_key, sizeof trust.key.public_key) == 0;
        trust.failure = NULL;
        trust.consequence = carrier.refusal;
        if (!trust.read) {
            trust.failure = "DELIVERABLE_KEY_UNREAD";
            trust.problem = unread.message;
        } else if (!trust.trusts) {
            trust.failure = "DELIVERABLE_OTHER_KEY";
            trust.problem = trust.file + " trusts " + describe_key(trust.key) +
                            ", not the key the release is checked against: " + carrier.refusal;
        }
        found.push_back(trust);
    }
    return found;
}

// The bytes of a deliverable as Authenticode hashes a PE file: its CheckSum
// and Certificate Table entry zeroed, its certificate table left out. Any
// other file, or one whose table lies outside it, stays as it is.
// *certificate_bytes is the size of the table left out, 0 when none was.
static std::string authenticode_view(const std::string& path, const std::string& bytes,
                                     uint32_t* certificate_bytes)
{
    *certificate_bytes = 0;
    // The path is opened again just for its header offsets, so bytes has to be the content of the
    // same path. The offsets are used after the close, which must leave them in place.
    ExecutableFile file;
    Failure ignored;
    const bool pe = open_executable(path, &file, &ignored) && file.format == ExecutableFormat::pe;
    close_executable(&file);
    // The order matters: once 8 bytes are known to follow the entry's offset, the file has at
    // least 8 bytes and the subtraction of 4 cannot wrap.
    if (!pe || file.certificate_entry_offset == 0 ||
        file.certificate_entry_offset > bytes.size() || bytes.size() - file.certificate_entry_offset < 8 ||
        file.checksum_offset > bytes.size() - 4)
        return bytes;
    std::string view = bytes;
    // Both fields are overwritten at equal length, so the certificate table's offset still holds
    // for the erase below.
    view.replace((size_t)file.checksum_offset, 4, 4, '\0');
    view.replace((size_t)file.certificate_entry_offset, 8, 8, '\0');
    // An unsigned PE file leaves here at full length but with both fields zeroed, which lets it
    // match a signed copy whose fields signing has filled in. Subtracting instead of adding offset
    // and size keeps the bounds check from overflowing.
    if (file.certificate_size == 0 || file.certificate_offset > view.size() ||
        file.certificate_size > view.size() - file.certificate_offset)
        return view;
    // Only the table goes: bytes behind it move up and are still compared.
    view.erase(file.certificate_offset, file.certificate_size);
    *certificate_bytes = file.certificate_size;
    return view;
}

// A signing tool pads the file with zeros to a multiple of 8 bytes before it
// appends the certificate table, and Authenticode hashes the padding: a file
// signed after the reference build holds the reference's bytes, then up to 7
// zero bytes where the table begins. How many, or 0.
static size_t signing_padding(const std::string& signed_view, const std::string& reference_view)
{
    // The size comparison comes first so that the subtraction cannot wrap. A reference of 1003
    // bytes and a signed view of 1008 give 5 when the last 5 bytes are zero; a view of 1007 gives
    // 0, as it is not a multiple of 8. Whether the first 1003 bytes agree is left to the caller.
    if (signed_view.size() <= reference_view.size() ||
        signed_view.size() - reference_view.size() >= 8 || signed_view.size() % 8 != 0)
        return 0;
    for (size_t at = reference_view.size(); at < signed_view.size(); at++)
        if (signed_view[at] != '\0')
            return 0;
    return signed_view.size() - reference_view.size();
}

// Each carrier ends up either in the result, with its problem, or as a line appended to *compared,
// which is not cleared first.
std::vector<DeliverableDifference> deliverables_differing(const std::string& root,
                                                          const std::string& reference_root,
                                                          std::vector<std::string>* compared)
{
    std::vector<DeliverableDifference> found;
    for (const KeyCarrier& carrier : KEY_CARRIERS) {
        const std::string name = utf8_of(carrier.name);
        const std::string path = join_path(root, name);
        std::string reference_path;
        std::string looked;
        // Where REF keeps it, in the order looked at: REF itself (an
        // installation), REF/bin (an install prefix) or, for a build
        // directory, the launcher's target directory.
        std::vector<std::string> places = {name, "bin/" + name};
        if (name == utf8_of(LAUNCHER_FILE_NAME))
            places.push_back("launcher/" + name);
        // The first place that exists wins, but the loop goes on so that looked names every place
        // for the message.
        for (const std::string& place : places) {
            const bool exists =
                host_entry_status(join_path(reference_root, place)).kind != FileKind::missing;
            if (exists && reference_path.empty())
                reference_path = join_path(reference_root, place);
            looked += (looked.empty() ? "" : ", ") + join_path(reference_root, place);
        }
        std::string bytes, reference;
        Failure failure;
        std::string problem;
        if (!read_small_file(path, MAX_COMPARED_DELIVERABLE_BYTES, &bytes, &failure)) {
            problem = path + ": " + failure.message;
        } else if (reference_path.empty()) {
            problem = "the reference build " + reference_root + " holds no " + name +
                      " (looked for " + looked + ")";
        } else if (!read_small_file(reference_path, MAX_COMPARED_DELIVERABLE_BYTES, &reference,
                                    &failure)) {
            problem = "the reference build's " + reference_path + ": " + failure.message;
        } else {
            uint32_t certificate_bytes = 0, reference_certificate_bytes = 0;
            std::string view = authenticode_view(path, bytes, &certificate_bytes);
            const std::string reference_view =
                authenticode_view(reference_path, reference, &reference_certificate_bytes);
            // Padding is dropped only when this file alone is signed. If both carry a table, both
            // views keep their padding and it is compared like other bytes.
            const size_t padding = certificate_bytes == 0 || reference_certificate_bytes != 0
                                       ? 0
                                       : signing_padding(view, reference_view);
            view.resize(view.size() - padding);
            const std::string left_out =
                certificate_bytes == 0
                    ? ""
                    : "its Authenticode signature (the " + std::to_string(certificate_bytes) +
                          " bytes of its certificate table, their directory entry" +
                          (padding == 0 ? std::string(" and the checksum")
                                        : ", the checksum and the " +
                                              counted(padding, "zero byte", "zero bytes") +
                                              " that align the table") +
                          ") was left out of the comparison";
            if (view != reference_view) {
                // Where the compared bytes first differ: what was left out is no difference.
                size_t at = 0;
                // When one view is the beginning of the other, this stops at the shorter one's
                // end: views of 1000 and 1004 bytes that agree so far report offset 1000. The
                // sizes in the message are those of the whole files, signature included.
                while (at < view.size() && at < reference_view.size() && view[at] == reference_view[at])
                    at++;
                problem = name + " differs from the reference build's " + reference_path + " (" +
                          std::to_string(bytes.size()) + " bytes against " +
                          std::to_string(reference.size()) + ", first at offset " +
                          std::to_string(at) + (left_out.empty() ? "" : "; " + left_out) +
                          "): not a build of the same sources with the same key, or a patched file";
            } else {
                compared->push_back(name + " is the reference build's " + reference_path +
                                    (left_out.empty() ? "" : ": " + left_out));
            }
        }
        if (!problem.empty())
            found.push_back({name, problem});
    }
    return found;
}
