#include "platform/command_line_tail.h"

#include <stddef.h>

static bool is_blank(qd_wchar c)
{
    return c >= 1 && c <= 32;
}

const qd_wchar* command_line_tail(const qd_wchar* line)
{
    static const qd_wchar empty[1] = {0};
    if (line == NULL)
        return empty;
    bool quoted = false;
    while (*line != 0 && (quoted || !is_blank(*line))) {
        if (*line == '"')
            quoted = !quoted;
        line++;
    }
    while (is_blank(*line))
        line++;
    return line;
}
