// The thread's last error, as Windows keeps it: each layer call that fails
// sets it; a call that succeeds leaves it as it was unless Windows documents
// otherwise for that call.
#include "platform/platform.h"

static thread_local DWORD t_last_error = ERROR_SUCCESS;

DWORD GetLastError(void)
{
    return t_last_error;
}

void SetLastError(DWORD error)
{
    t_last_error = error;
}
