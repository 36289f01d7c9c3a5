// Windows-form paths as POSIX calls take them.
#pragma once

#include <stddef.h>

#include "platform/platform.h"

// Writes path as UTF-8 with every '\' turned into '/', NUL-terminated, into
// out (out_size bytes). 0 with the last error set when it cannot:
// ERROR_PATH_NOT_FOUND for an empty path, ERROR_INVALID_NAME for an unpaired
// surrogate (no file name can hold one faithfully), ERROR_FILENAME_EXCED_RANGE
// when it does not fit.
int qd_wide_path_to_utf8(LPCWSTR path, char* out, size_t out_size);
