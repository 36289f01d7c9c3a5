// Windows error codes for what POSIX calls report.
#pragma once

#include "platform/platform.h"

// The nearest Windows error for errno value e.
DWORD qd_error_from_errno(int e);
// After ENOENT or ENOTDIR on utf8_path: ERROR_FILE_NOT_FOUND when only the
// last component is missing (its parent is a directory), else
// ERROR_PATH_NOT_FOUND, as Windows tells the two apart.
DWORD qd_missing_path_error(const char* utf8_path);
// Sets the last error for a failed call on utf8_path from errno.
void qd_set_error_for_path(const char* utf8_path, int e);
// Sets the last error and gives 0 (FALSE), for the failure paths of the calls.
int qd_fail(DWORD error);
