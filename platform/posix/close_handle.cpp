#include "platform/posix/internal.h"

// Every handle but a listing's, which only FindClose ends, as on Windows.
BOOL CloseHandle(HANDLE object)
{
    QdHandleRecord record;
    if (!qd_handle_remove(object, ~QD_KIND(QD_HANDLE_FIND), &record))
        return FALSE;
    qd_handle_release_resources(&record);
    return TRUE;
}
