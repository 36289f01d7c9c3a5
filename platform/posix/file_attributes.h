// Windows attributes and times of what stat reports.
#pragma once

#include <sys/stat.h>

#include "platform/platform.h"

// Attributes of st, taken without following a link: a symbolic link is a
// reparse point, and a link whose target is a directory (link_to_dir) also
// carries FILE_ATTRIBUTE_DIRECTORY, as a directory link does on Windows.
// Anything that is neither a file, a directory nor a link (FIFO, socket,
// device) is FILE_ATTRIBUTE_DEVICE, never a plain file.
DWORD qd_attributes_from_stat(const struct stat* st, int link_to_dir);
FILETIME qd_filetime_from_timespec(const struct timespec* t);
