#include "platform/posix/process_command_line.h"

namespace {

bool is_separator(WCHAR c)
{
    return c == ' ' || c == '\t';
}

// Skips the program name: quotes toggle, nothing is escaped.
LPCWSTR skip_program_name(LPCWSTR p)
{
    bool quoted = false;
    while (*p != 0 && (quoted || !is_separator(*p))) {
        if (*p == '"')
            quoted = !quoted;
        p++;
    }
    return p;
}

// Reads the argument at p into out (terminated) and returns where it ended.
LPCWSTR read_argument(LPCWSTR p, WCHAR* out, size_t* written)
{
    size_t n = 0;
    bool quoted = false;
    for (;;) {
        size_t backslashes = 0;
        while (*p == '\\') {
            backslashes++;
            p++;
        }
        if (*p == '"') {
            for (size_t i = 0; i < backslashes / 2; i++)
                out[n++] = '\\';
            if (backslashes % 2 == 1) {
                out[n++] = '"';
            } else if (quoted && p[1] == '"') {
                out[n++] = '"';
                p++;
            } else {
                quoted = !quoted;
            }
            p++;
            continue;
        }
        for (size_t i = 0; i < backslashes; i++)
            out[n++] = '\\';
        if (*p == 0 || (!quoted && is_separator(*p)))
            break;
        out[n++] = *p++;
    }
    out[n++] = 0;
    *written = n;
    return p;
}

} // namespace

size_t qd_split_command_line(LPCWSTR line, WCHAR* out)
{
    LPCWSTR p = skip_program_name(line);
    size_t count = 0;
    for (;;) {
        while (is_separator(*p))
            p++;
        if (*p == 0)
            return count;
        size_t written = 0;
        p = read_argument(p, out, &written);
        out += written;
        count++;
    }
}
