// SetDefaultDllDirectories: the layer's LoadLibraryExW never searches the
// program's directory, the current directory or a path, so there is nothing
// to restrict; the flags are kept as Windows keeps them for the process.
#include "platform/platform.h"

namespace {

DWORD g_default_dll_directories;

} // namespace

BOOL SetDefaultDllDirectories(DWORD flags)
{
    g_default_dll_directories = flags;
    return TRUE;
}
