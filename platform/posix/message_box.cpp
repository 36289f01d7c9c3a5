// MessageBoxW without a desktop: the box becomes one line on standard error,
// "<title>: <text>", and the user is taken to have pressed OK. The stand-in
// for "user32.dll" hands it out, as Windows' USER32 does its own.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/system_modules.h"
#include "platform/posix/utf16_to_utf8.h"

namespace {

int write_all(const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return 0;
        bytes += written;
        length -= (size_t)written;
    }
    return 1;
}

// The line in one buffer, so that it goes out in one write unless the
// system cuts it short. IDOK, or 0 with the last error set.
int write_line(const char* title, const char* body)
{
    size_t title_length = strlen(title);
    size_t body_length = strlen(body);
    size_t length = title_length + 2 + body_length + 1;
    char* line = (char*)qd_calloc(length, 1);
    if (line == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    memcpy(line, title, title_length);
    memcpy(line + title_length, ": ", 2);
    memcpy(line + title_length + 2, body, body_length);
    line[length - 1] = '\n';
    int written = write_all(line, length);
    qd_free(line);
    if (!written) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
    }
    return IDOK;
}

} // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    (void)owner;
    (void)type;
    // Windows titles a box without a caption "Error".
    char* title = qd_utf16_to_utf8_dup(caption != nullptr ? caption : QD_W("Error"));
    char* body = qd_utf16_to_utf8_dup(text != nullptr ? text : QD_W(""));
    int result = title != nullptr && body != nullptr ? write_line(title, body) : 0;
    qd_free(title);
    qd_free(body);
    return result;
}

FARPROC qd_user32_entry_point(const char* name)
{
    return strcmp(name, "MessageBoxW") == 0 ? qd_as_farproc(&MessageBoxW) : nullptr;
}
