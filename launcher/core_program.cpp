#include "launcher/core_program.h"

#include <string.h>

#include "verify/verify.h"

static const qd_wchar CORE_PROGRAM_NAME[] = CORE_PROGRAM_FILE_NAME;
static constexpr size_t MAX_CORE_ROOT_UNITS =
    MAX_JOINED_UNITS - (sizeof CORE_PROGRAM_NAME / sizeof(qd_wchar) - 1);
static_assert(MAX_CORE_ROOT_UNITS == 4075, "a root of at most 4075 units names the core program");

// The longest path, in units without its terminator, that CreateProcessW
// takes as the current directory, and as the application name unless long
// paths are enabled for the process (MAX_PATH counts the terminator). Windows
// keeps a current directory with a trailing backslash, so a root of at most
// MAX_PATH - 2 units can be one (SetCurrentDirectory's documentation); a
// longer one makes CreateProcessW fail even where long paths are enabled.
// Under Wine 8 the same call corrupts the caller's heap, which glibc then
// aborts, or starts the program in the Windows directory instead.
static constexpr size_t MAX_START_PATH_UNITS = MAX_PATH - 1;

// Whether Windows takes paths of MAX_PATH units or more for this process:
// ntdll's RtlAreLongPathsEnabled (Windows 10 1607 and later), which answers
// for the process's manifest (longPathAware) and the machine's
// LongPathsEnabled together. Without it, or without the entry point
// (earlier Windows, Wine), they are not.
static int long_paths_enabled(void)
{
    HMODULE ntdll = LoadLibraryExW(QD_W("ntdll.dll"), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (ntdll == NULL)
        return 0;
    typedef BOOLEAN(WINAPI * LongPathsQuery)(void);
    auto query = module_entry_point<LongPathsQuery>(ntdll, "RtlAreLongPathsEnabled");
    int enabled = query != NULL && query() != 0;
    FreeLibrary(ntdll);
    return enabled;
}

// 1 when CreateProcessW can be handed directory as the current directory and
// core_path as the application name, else 0: the launcher then answers as a
// failed start without making a call that is known to fail.
static int start_paths_fit(const qd_wchar* directory, const qd_wchar* core_path)
{
    size_t directory_units = wide_len(directory);
    if (directory_units == 0 || directory[directory_units - 1] != '\\')
        directory_units++;
    if (directory_units > MAX_START_PATH_UNITS)
        return 0;
    return wide_len(core_path) <= MAX_START_PATH_UNITS || long_paths_enabled();
}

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
    // A bare drive as the root means that drive's root directory: the two
    // units, the backslash and the terminator.
    qd_wchar drive_root[4];
    const qd_wchar* directory = root;
    if (wide_is_bare_drive(root)) {
        wide_copy(drive_root, root);
        wide_append(drive_root, QD_W("\\"));
        directory = drive_root;
    }
    if (!start_paths_fit(directory, core_path))
        return EXIT_NOT_STARTED;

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
