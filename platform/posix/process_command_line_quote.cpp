#include "platform/posix/process_command_line.h"

#include <string.h>

#include "platform/posix/utf8_to_utf16.h"

namespace {

// Whether the argument must be quoted to come back whole: empty, or holding a
// quote or any code 1..32 (the launcher's own tail rule skips every one of
// those after the program name, so none may start an unquoted argument).
bool needs_quotes(const WCHAR* arg, size_t units)
{
    if (units == 0)
        return true;
    for (size_t i = 0; i < units; i++) {
        if (arg[i] == '"' || (arg[i] >= 1 && arg[i] <= 32))
            return true;
    }
    return false;
}

// Appends arg so that the splitting rules give it back: inside quotes, the
// backslashes before a quote (or before the closing quote) are doubled and
// the quote itself escaped.
WCHAR* append_quoted(WCHAR* out, const WCHAR* arg, size_t units)
{
    *out++ = '"';
    size_t backslashes = 0;
    for (size_t i = 0; i < units; i++) {
        if (arg[i] == '\\') {
            backslashes++;
        } else if (arg[i] == '"') {
            for (size_t k = 0; k < backslashes + 1; k++)
                *out++ = '\\';
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        *out++ = arg[i];
    }
    for (size_t k = 0; k < backslashes; k++)
        *out++ = '\\';
    *out++ = '"';
    return out;
}

WCHAR* append_program_name(WCHAR* out, const WCHAR* name, size_t units)
{
    *out++ = '"';
    for (size_t i = 0; i < units; i++) {
        if (name[i] == '"')
            *out++ = '"';
        *out++ = name[i];
    }
    *out++ = '"';
    return out;
}

// The UTF-16 form of s in a qd_calloc'd buffer, or null with the last error set.
WCHAR* decode_argument(const char* s, size_t* units)
{
    size_t len = strlen(s);
    if (qd_utf8_to_utf16(s, len, nullptr, 0, units) != QD_UTF8_OK) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return nullptr;
    }
    WCHAR* wide = (WCHAR*)qd_calloc(*units + 1, sizeof(WCHAR));
    if (wide == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    qd_utf8_to_utf16(s, len, wide, *units, units);
    return wide;
}

} // namespace

LPWSTR qd_command_line_from_arguments(int argc, char* const* argv)
{
    // Quoting at most doubles an argument and adds two quotes and a blank.
    size_t capacity = 1;
    for (int i = 0; i < argc; i++) {
        size_t units = 0;
        if (qd_utf8_to_utf16(argv[i], strlen(argv[i]), nullptr, 0, &units) != QD_UTF8_OK) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return nullptr;
        }
        capacity += 2 * units + 3;
    }
    LPWSTR line = (LPWSTR)qd_calloc(capacity, sizeof(WCHAR));
    if (line == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    WCHAR* out = line;
    for (int i = 0; i < argc; i++) {
        size_t units = 0;
        WCHAR* arg = decode_argument(argv[i], &units);
        if (arg == nullptr) {
            qd_free(line);
            return nullptr;
        }
        if (i == 0) {
            out = append_program_name(out, arg, units);
        } else {
            *out++ = ' ';
            if (needs_quotes(arg, units)) {
                out = append_quoted(out, arg, units);
            } else {
                memcpy(out, arg, units * sizeof(WCHAR));
                out += units;
            }
        }
        qd_free(arg);
    }
    *out = 0;
    return line;
}
