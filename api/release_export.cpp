#include "api/exports.h"
#include "verify/pinned_release.h"

extern "C" int qd_verify_release(const qd_wchar* root)
{
    // Refused before anything is allocated or the file system is touched.
    if (root == NULL || root[0] == 0)
        return 0;
    PinnedRelease* record = verify_installation(root);
    if (record == NULL)
        return 0;
    unpin_release(record);
    return 1;
}
