// The POSIX start-up step of a program with a wWinMain entry: it writes the
// program's arguments as one Windows command line (the one GetCommandLineW
// gives), derives the command-line tail from it by the launcher's rule and
// calls wWinMain with that tail, so that the arguments reach wWinMain, and the
// programs it starts, as they would on Windows.
#include "platform/command_line_tail.h"
#include "platform/platform.h"
#include "platform/posix/internal.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR tail, int show);

int main(int argc, char** argv)
{
    // An argument that is not valid UTF-8 has no Windows form: without a
    // command line, wWinMain is given no tail, and the program decides.
    LPWSTR line = qd_command_line_from_arguments(argc, argv);
    if (line == nullptr)
        return wWinMain(nullptr, nullptr, nullptr, SW_SHOWDEFAULT);
    qd_set_command_line(line);
    // The tail is a suffix of the line; offsetting keeps it writable, as
    // wWinMain's parameter is.
    LPWSTR tail = line + (command_line_tail(line) - line);
    int code = wWinMain(nullptr, nullptr, tail, SW_SHOWDEFAULT);
    qd_set_command_line(nullptr);
    qd_free(line);
    return code;
}
