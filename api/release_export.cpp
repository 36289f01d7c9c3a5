#include "api/exports.h"
#include "verify/verify.h"

#ifndef _WIN32
#include "platform/utf_codec.h"
#endif

extern "C" int qd_verify_release(const qd_wchar* root)
{
    // Refused before anything is allocated or the file system is touched.
    if (root == NULL || root[0] == 0)
        return 0;
#ifndef _WIN32
    // A POSIX caller names the root by its host path (the binding passes the
    // one it was given), in whose names a backslash is a character; the
    // layer's calls and the verification's joins would read it as a
    // separator and verify another directory.
    if (!qd_host_path_has_windows_form(root))
        return 0;
#endif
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
