// Why a verification refused, noted by the check that failed, and what its
// observer is told. The deliverables pass neither a Refusal nor an observer,
// so for them every function here returns at once.
#include <string.h>

#include "verify/verify_internal.h"

struct ReasonColumns {
    RefusalPathForm path_form;
    RefusalScope scope;
};

#define QD_REASON_COLUMNS(name, limit, path_form, scope, message) {path_form, scope},
static const ReasonColumns REASON_COLUMNS[REFUSAL_REASON_COUNT] = {
    QD_REFUSAL_REASONS(QD_REASON_COLUMNS)};
#undef QD_REASON_COLUMNS

static int is_reason(RefusalReason reason)
{
    return reason >= NOT_REFUSED && reason < REFUSAL_REASON_COUNT;
}

// The note of a new failure, or null: the first note stands until the driver
// goes past it (pass_over_refusal), and then the next failure is noted anew.
static Refusal* new_note(Refusal* refusal, RefusalReason reason, DWORD system_error)
{
    if (refusal == NULL || refusal->reason != NOT_REFUSED)
        return NULL;
    refusal->reason = reason;
    refusal->manifest_line = 0;
    refusal->system_error = system_error;
    refusal->path[0] = 0;
    refusal->path_rule = PATH_RULES_KEPT;
    return refusal;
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
    if (refusal != NULL && refusal->reason != NOT_REFUSED && refusal->manifest_line == 0)
        refusal->manifest_line = manifest_line;
}

int refusal_concerns_one_entry(const Refusal* note)
{
    if (note->system_error == ERROR_NOT_ENOUGH_MEMORY ||
        note->system_error == ERROR_TOO_MANY_OPEN_FILES)
        return 0;
    return is_reason(note->reason) && REASON_COLUMNS[note->reason].scope == ONE_ENTRY;
}

RefusalPathForm refusal_path_form(RefusalReason reason)
{
    return is_reason(reason) ? REASON_COLUMNS[reason].path_form : PATH_TEXT;
}

int pass_over_refusal(const PinnedRelease* record, const qd_wchar* root)
{
    Refusal* refusal = record->refusal;
    const VerifyObserver* observer = record->observer;
    if (refusal == NULL || observer == NULL)
        return 0;
    // Gone past already, within a deeper loop.
    if (refusal->reason == NOT_REFUSED)
        return 1;
    if (!refusal_concerns_one_entry(refusal))
        return 0;
    note_refusal_below_root(refusal, root);
    if (!observer->goes_past(observer->context, refusal)) {
        record->observer = NULL;
        return 0;
    }
    refusal->reason = NOT_REFUSED;
    return 1;
}

void observe_bytes_read(const VerifyObserver* observer, DWORD bytes)
{
    if (observer != NULL)
        observer->bytes_read(observer->context, bytes);
}

// A noted path below root made relative, the root itself made empty; a path
// that is relative already stays as it is.
void note_refusal_below_root(Refusal* refusal, const qd_wchar* root)
{
    if (refusal == NULL)
        return;
    qd_wchar* path = refusal->path;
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
