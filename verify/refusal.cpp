// Why a verification refused, noted by the check that failed. The deliverables
// never pass a Refusal, so for them every function here returns at once.
#include <string.h>

#include "verify/verify_internal.h"

// A caller that gave a list of further notes: the driver goes on past the
// failures of single entries.
static int keeps_going(const Refusal* refusal)
{
    return refusal->more != NULL && refusal->more_capacity > 0;
}

// The note written last: the refusal itself until a further one was written.
static Refusal* latest_note(Refusal* refusal)
{
    return refusal->more_count == 0 ? refusal : &refusal->more[refusal->more_count - 1];
}

// Where a new failure is noted, or null. The first goes into the refusal
// itself. While a note is open the failure at hand is noted already: the
// first note stands. Once the driver has gone past it, a caller with a list
// has the next failure noted in the list's next place, or, when the list is
// full, in its last place, the note there dropped.
static Refusal* new_note(Refusal* refusal, RefusalReason reason, DWORD system_error)
{
    if (refusal == NULL)
        return NULL;
    Refusal* note;
    if (refusal->reason == NOT_REFUSED) {
        note = refusal;
    } else if (refusal->note_open || !keeps_going(refusal)) {
        return NULL;
    } else if (refusal->more_count < refusal->more_capacity) {
        note = &refusal->more[refusal->more_count++];
    } else {
        note = &refusal->more[refusal->more_capacity - 1];
        if (refusal->more_dropped < UINT32_MAX)
            refusal->more_dropped++;
    }
    if (note != refusal) {
        note->manifest_line = 0;
        note->more = NULL;
        note->more_capacity = 0;
        note->more_count = 0;
        note->more_dropped = 0;
        note->note_open = 0;
    }
    refusal->note_open = 1;
    note->reason = reason;
    note->system_error = system_error;
    note->path[0] = 0;
    note->path_rule = PATH_RULES_KEPT;
    return note;
}

int note_refusal(Refusal* refusal, RefusalReason reason, const qd_wchar* path,
                 DWORD system_error)
{
    Refusal* noted = new_note(refusal, reason, system_error);
    if (noted != NULL && path != NULL) {
        size_t units = wide_len(path);
        if (units > PATH_BUFFER_UNITS - 1)
            units = PATH_BUFFER_UNITS - 1;
        memcpy(noted->path, path, units * sizeof(qd_wchar));
        noted->path[units] = 0;
    }
    return 0;
}

int note_refused_bytes(Refusal* refusal, RefusalReason reason, PathRule rule,
                       const uint8_t* path, size_t length, DWORD system_error)
{
    Refusal* noted = new_note(refusal, reason, system_error);
    if (noted != NULL) {
        noted->path_rule = rule;
        if (length > PATH_BUFFER_UNITS - 1)
            length = PATH_BUFFER_UNITS - 1;
        for (size_t i = 0; i < length; i++)
            noted->path[i] = path[i];
        noted->path[length] = 0;
    }
    return 0;
}

void note_refusal_line(Refusal* refusal, uint32_t manifest_line)
{
    if (refusal == NULL || refusal->reason == NOT_REFUSED)
        return;
    if (keeps_going(refusal) && !refusal->note_open)
        return;
    Refusal* note = latest_note(refusal);
    if (note->manifest_line == 0)
        note->manifest_line = manifest_line;
}

// The failures of one entry: past these the rest of the installation can
// still be verified. Everything else ends a verification that keeps going,
// and so does running out of memory or descriptors in any check, after which
// every later opening would fail the same way. The release tool asks too,
// to say where a list of failures was cut short.
int refusal_concerns_one_entry(const Refusal* note)
{
    if (note->system_error == ERROR_NOT_ENOUGH_MEMORY ||
        note->system_error == ERROR_TOO_MANY_OPEN_FILES)
        return 0;
    switch (note->reason) {
    case REFUSED_JOIN_TOO_LONG:
    case REFUSED_NOT_OPENED:
    case REFUSED_NOT_EXAMINED:
    case REFUSED_LINK:
    case REFUSED_NOT_A_DIRECTORY:
    case REFUSED_NOT_A_FILE:
    case REFUSED_NOT_READ:
    case REFUSED_DIGEST_DIGITS:
    case REFUSED_PATH_RULE:
    case REFUSED_PATH_NOT_UTF8:
    case REFUSED_PATH_TOO_MANY_UNITS:
    case REFUSED_SUPERSCRIPT_DEVICE:
    case REFUSED_DUPLICATE_ENTRY:
    case REFUSED_DIGEST_DIFFERS:
    case REFUSED_REQUIRED_ENTRY_MISSING:
    case REFUSED_SCANNED_DIR_MISSING:
    case REFUSED_SCANNED_DIR_TWIN:
    case REFUSED_DATA_DIR_IN_OTHER_CASE:
    case REFUSED_NOT_LISTED:
    case REFUSED_SCAN_TOO_DEEP:
    case REFUSED_UNLISTED_FILE:
    case REFUSED_FILE_VOUCHED_FOR:
        return 1;
    default:
        return 0;
    }
}

int pass_over_refusal(Refusal* refusal)
{
    if (refusal == NULL || !keeps_going(refusal) || refusal->reason == NOT_REFUSED)
        return 0;
    if (refusal->note_open) {
        if (!refusal_concerns_one_entry(latest_note(refusal)))
            return 0;
        refusal->note_open = 0;
    }
    return 1;
}

// One noted path below root made relative; the root itself made empty.
static void path_below_root(qd_wchar* path, const qd_wchar* root)
{
    size_t root_units = wide_len(root);
    for (size_t i = 0; i < root_units; i++) {
        if (path[i] != root[i])
            return;
    }
    if (path[root_units] == 0) {
        path[0] = 0;
    } else if (path[root_units] == '\\') {
        size_t relative_units = wide_len(path + root_units + 1);
        memmove(path, path + root_units + 1, (relative_units + 1) * sizeof(qd_wchar));
    }
}

void note_refusal_below_root(Refusal* refusal, const qd_wchar* root)
{
    if (refusal == NULL)
        return;
    path_below_root(refusal->path, root);
    if (!keeps_going(refusal))
        return;
    for (uint32_t i = 0; i < refusal->more_count; i++)
        path_below_root(refusal->more[i].path, root);
}
