#include "platform/posix/file_attributes.h"

#include <stdint.h>

DWORD qd_attributes_from_stat(const struct stat* st, int link_to_dir)
{
    DWORD attributes;
    if (S_ISLNK(st->st_mode))
        attributes = FILE_ATTRIBUTE_REPARSE_POINT | (link_to_dir ? FILE_ATTRIBUTE_DIRECTORY : 0u);
    else if (S_ISDIR(st->st_mode))
        attributes = FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(st->st_mode))
        attributes = FILE_ATTRIBUTE_ARCHIVE;
    else
        return FILE_ATTRIBUTE_DEVICE;
    if ((st->st_mode & 0222) == 0 && !S_ISLNK(st->st_mode))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

FILETIME qd_filetime_from_timespec(const struct timespec* t)
{
    // 100-nanosecond intervals since 1601-01-01; 11644473600 seconds lie
    // between that and the Unix epoch.
    int64_t ticks = ((int64_t)t->tv_sec + 11644473600LL) * 10000000LL + t->tv_nsec / 100;
    if (ticks < 0)
        ticks = 0;
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)((uint64_t)ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = (DWORD)((uint64_t)ticks >> 32);
    return ft;
}
