#include "tools/qd_release/deliverable_key.h"

#include <stdio.h>
#include <string.h>

#include "api/launcher_exit_codes.h"
#include "tools/qd_release/file_io.h"
#include "tools/qd_release/key_id.h"
#include "tools/qd_release/release_layout.h"
#include "verify/release_public_key.h"

// The files that carry the key record and check against it, and what each
// would do with a release signed for another key.
struct KeyCarrier {
    const qd_wchar* name;
    std::string refusal;
};
static const KeyCarrier KEY_CARRIERS[] = {
    {LAUNCHER_FILE_NAME, "the launcher would refuse this release (exit status " +
                             std::to_string(EXIT_NOT_VERIFIED) + ")"},
    {LIBRARY_FILE_NAME, "the library's qd_verify_release would answer no"},
};

bool read_key_record(const ExecutableFile& file, DeliverableKey* key, std::string* why)
{
    std::vector<const ExecutableSection*> found = sections_named(file, RELEASE_KEY_SECTION);
    if (found.empty()) {
        *why = "it holds no compiled-in key: it has no " RELEASE_KEY_SECTION
               " section (not a Quillarden deliverable, or one built before the key had a "
               "section of its own)";
        return false;
    }
    if (found.size() > 1) {
        *why = "it has " + std::to_string(found.size()) + " " RELEASE_KEY_SECTION
               " sections; a deliverable has one";
        return false;
    }
    const ExecutableSection& section = *found[0];
    if (!section.loaded || section.writable) {
        *why = std::string("its " RELEASE_KEY_SECTION " section is ") +
               (section.writable ? "writable" : "not loaded") +
               "; a deliverable's key record is loaded and read-only";
        return false;
    }
    const size_t record_bytes = sizeof(ReleaseKeyRecord);
    if (section.file_size < record_bytes) {
        *why = "its " RELEASE_KEY_SECTION " section holds " + std::to_string(section.file_size) +
               " bytes, fewer than the " + std::to_string(record_bytes) + "-byte key record";
        return false;
    }
    std::string record;
    if (!read_file_bytes(file, section.file_offset, record_bytes, &record, why))
        return false;
    if (memcmp(record.data(), RELEASE_KEY_MAGIC, RELEASE_KEY_MAGIC_BYTES) != 0) {
        *why = "its " RELEASE_KEY_SECTION " section does not begin with the key record's magic";
        return false;
    }
    uint32_t version = le32_at(record, offsetof(ReleaseKeyRecord, format_version));
    if (version != RELEASE_KEY_FORMAT_VERSION) {
        *why = "its key record has format version " + std::to_string(version) +
               "; this qd-release reads version " + std::to_string(RELEASE_KEY_FORMAT_VERSION);
        return false;
    }
    key->flags = le32_at(record, offsetof(ReleaseKeyRecord, flags));
    if ((key->flags & ~RELEASE_KEY_FLAG_TEST_KEY) != 0) {
        char flags[16];
        snprintf(flags, sizeof flags, "0x%08X", key->flags);
        *why = std::string("its key record has flags ") + flags +
               ", of which this qd-release knows only bit 0 (the test key)";
        return false;
    }
    key->test_key = (key->flags & RELEASE_KEY_FLAG_TEST_KEY) != 0;
    memcpy(key->public_key, record.data() + offsetof(ReleaseKeyRecord, public_key),
           sizeof key->public_key);
    return true;
}

bool read_deliverable_key(const std::string& path, DeliverableKey* key, std::string* why)
{
    ExecutableFile file;
    bool ok = open_executable(path, &file, why) && read_key_record(file, key, why);
    close_executable(&file);
    if (!ok)
        *why = path + ": " + *why;
    return ok;
}

std::string key_words(const DeliverableKey& key)
{
    return "key id " + key_id(key.public_key) + (key.test_key ? " (a TEST-KEY build)" : "");
}

std::vector<DeliverableTrust> deliverables_trust(const std::string& root,
                                                 const uint8_t public_key[ED25519_PUBLIC_KEY_BYTES])
{
    std::vector<DeliverableTrust> found;
    for (const KeyCarrier& carrier : KEY_CARRIERS) {
        DeliverableTrust trust;
        trust.file = utf8_of(carrier.name);
        trust.read = read_deliverable_key(join_path(root, trust.file), &trust.key, &trust.problem);
        trust.trusts =
            trust.read && memcmp(trust.key.public_key, public_key, sizeof trust.key.public_key) == 0;
        trust.failure = NULL;
        if (!trust.read) {
            trust.failure = "DELIVERABLE_KEY_UNREAD";
        } else if (!trust.trusts) {
            trust.failure = "DELIVERABLE_OTHER_KEY";
            trust.problem = trust.file + " trusts " + key_words(trust.key) +
                            ", not the key the release is checked against: " + carrier.refusal;
        }
        found.push_back(trust);
    }
    return found;
}
