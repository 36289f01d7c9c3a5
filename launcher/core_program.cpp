#include "launcher/core_program.h"

#include <string.h>

#include "verify/verify.h"

static const qd_wchar CORE_PROGRAM_NAME[] = CORE_PROGRAM_FILE_NAME;
static constexpr size_t MAX_CORE_ROOT_UNITS =
    MAX_JOINED_UNITS - (sizeof CORE_PROGRAM_NAME / sizeof(qd_wchar) - 1);
static_assert(MAX_CORE_ROOT_UNITS == 4075, "a root of at most 4075 units names the core program");

// Waits until the process has ended: 1 then, 0 when waiting keeps failing.
// A failed wait has not seen the end, so the launcher waits again and keeps
// the release pinned while the program may still run.
static int wait_for_end(HANDLE process)
{
    for (unsigned failures = 0; failures < MAX_FAILED_WAITS; failures++) {
        if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0)
            return 1;
    }
    return 0;
}

int run_core_program(const qd_wchar* root, const qd_wchar* tail)
{
    // The one joiner and its one limit: a root of at most MAX_CORE_ROOT_UNITS
    // units names the core program.
    qd_wchar core_path[PATH_BUFFER_UNITS];
    if (!wide_join_path(core_path, root, CORE_PROGRAM_NAME))
        return EXIT_NO_DIRECTORY;

    // A quote, the path, a quote, one blank, the tail and the terminator.
    qd_wchar* command_line =
        (qd_wchar*)qd_calloc(wide_len(core_path) + wide_len(tail) + 5, sizeof(qd_wchar));
    if (command_line == NULL)
        return EXIT_NO_DIRECTORY;
    command_line[0] = '"';
    wide_append(command_line, core_path);
    wide_append(command_line, QD_W("\" "));
    wide_append(command_line, tail);

    SetEnvironmentVariableW(QD_W("PYTHONPATH"), NULL);
    SetEnvironmentVariableW(QD_W("PYTHONHOME"), NULL);

    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    // A bare drive as the root means that drive's root directory: the two
    // units, the backslash and the terminator.
    qd_wchar drive_root[4];
    const qd_wchar* directory = root;
    if (wide_is_bare_drive(root)) {
        wide_copy(drive_root, root);
        wide_append(drive_root, QD_W("\\"));
        directory = drive_root;
    }
    // The application name is the full path, so nothing is searched for; the
    // release's handles are not inherited, so the pin stays the launcher's.
    BOOL started = CreateProcessW(core_path, command_line, NULL, NULL, FALSE, 0, NULL, directory,
                                  &startup, &process);
    qd_free(command_line);
    if (!started)
        return EXIT_NOT_STARTED;

    CloseHandle(process.hThread);
    int code = EXIT_NO_EXIT_CODE;
    DWORD exit_code = 0;
    // Asked only once the program has ended, the query answers its own exit
    // code, 259 (STILL_ACTIVE) included: it is passed on like any other.
    if (wait_for_end(process.hProcess) && GetExitCodeProcess(process.hProcess, &exit_code))
        code = (int)exit_code;
    CloseHandle(process.hProcess);
    return code;
}
