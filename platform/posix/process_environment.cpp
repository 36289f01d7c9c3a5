// SetEnvironmentVariableW over the process's own environment, which programs
// started later inherit.
#include <stdlib.h>
#include <string.h>

#include "platform/posix/utf16_to_utf8.h"

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value)
{
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char* utf8_name = qd_utf16_to_utf8_dup(name);
    if (utf8_name == nullptr)
        return FALSE;
    if (utf8_name[0] == 0 || strchr(utf8_name, '=') != nullptr) {
        qd_free(utf8_name);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int result;
    if (value == nullptr) {
        result = unsetenv(utf8_name);
    } else {
        char* utf8_value = qd_utf16_to_utf8_dup(value);
        if (utf8_value == nullptr) {
            qd_free(utf8_name);
            return FALSE;
        }
        result = setenv(utf8_name, utf8_value, 1);
        qd_free(utf8_value);
    }
    qd_free(utf8_name);
    if (result != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}
