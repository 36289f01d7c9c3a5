#include "api/exports.h"
#include "verify/verify.h"

extern "C" int qd_verify_release(const qd_wchar* root)
{
    // Refused before anything is allocated or the file system is touched.
    if (root == NULL || root[0] == 0)
        return 0;
    // The platform calls of a verification leave their own error codes in the
    // thread's last error, which would tell the caller which check failed.
    DWORD callers_error = GetLastError();
    PinnedRelease* record = verify_installation(root);
    int verified = record != NULL;
    if (verified)
        unpin_release(record);
    SetLastError(callers_error);
    return verified;
}
