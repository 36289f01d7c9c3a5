// Why a verification refused, noted by the check that failed. The deliverables
// never pass a Refusal, so for them every function here returns at once.
#include <string.h>

#include "verify/verify_internal.h"

// The refusal to fill, or null when there is none or it holds one already.
static Refusal* first_refusal(Refusal* refusal, RefusalReason reason, DWORD system_error)
{
    if (refusal == NULL || refusal->reason != NOT_REFUSED)
        return NULL;
    refusal->reason = reason;
    refusal->system_error = system_error;
    refusal->path[0] = 0;
    refusal->path_rule = PATH_RULES_KEPT;
    return refusal;
}

int note_refusal(Refusal* refusal, RefusalReason reason, const qd_wchar* path,
                 DWORD system_error)
{
    Refusal* noted = first_refusal(refusal, reason, system_error);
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
    Refusal* noted = first_refusal(refusal, reason, system_error);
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

void note_refusal_below_root(Refusal* refusal, const qd_wchar* root)
{
    if (refusal == NULL)
        return;
    size_t root_units = wide_len(root);
    qd_wchar* path = refusal->path;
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
