// Quillarden.exe: verifies the installation it was started from and, only
// when that succeeds, starts the core program from it, holding the verified
// release pinned until the core program has exited.
//
// The tail comes from the start-up code. mingw-w64's (GUI, -municode) skips
// the program name and the blanks after it by the same rule as
// command_line_tail (quotes toggle anywhere in the name, every code 1..32
// ends it and is skipped), so the tail is used as given; the launcher's tests
// start it with raw command lines that would tell the two apart.
#include "launcher/core_program.h"
#include "platform/platform.h"
#include "verify/verify.h"

static const qd_wchar VERIFY_ONLY_SWITCH[] = QD_W("--verify-only");
static const qd_wchar FAILURE_TITLE[] = QD_W("Quillarden");
static const qd_wchar FAILURE_TEXT[] = QD_W(
    "Installation verification failed. Reinstall Quillarden from the official website. "
    "No trading command was sent.");

// USER32 is loaded for the failure message only, and from the system
// directory. Imported, it would be loaded before the launcher's first
// instruction, and the DLLs that it imports in turn would be looked for by the
// search order, the launcher's own directory first: a DLL planted beside the
// launcher would run, or stop the launcher, before anything is verified.
// When it cannot be loaded, nothing is shown.
static void show_failure_message(void)
{
    HMODULE user32 = LoadLibraryExW(QD_W("user32.dll"), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user32 == NULL)
        return;
    auto message_box = module_entry_point<decltype(&MessageBoxW)>(user32, "MessageBoxW");
    if (message_box != NULL)
        message_box(NULL, FAILURE_TEXT, FAILURE_TITLE, MB_OK | MB_ICONERROR);
    FreeLibrary(user32);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR tail, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
    // No tail: the start-up step could not establish the command line.
    if (tail == NULL)
        return EXIT_NO_DIRECTORY;
    const int verify_only = wide_equal(tail, VERIFY_ONLY_SWITCH);

    // The root is the launcher's own directory: its module path cut at the
    // last backslash.
    qd_wchar root[PATH_BUFFER_UNITS];
    DWORD length = GetModuleFileNameW(NULL, root, PATH_BUFFER_UNITS);
    if (length == 0 || length >= PATH_BUFFER_UNITS)
        return EXIT_NO_DIRECTORY;
    qd_wchar* last_separator = wide_rchr(root, '\\');
    if (last_separator == NULL)
        return EXIT_NO_DIRECTORY;
    *last_separator = 0;

    // From here on no library is loaded from the installation or a search path.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    PinnedRelease* release = verify_installation(root);
    if (release == NULL) {
        if (!verify_only)
            show_failure_message();
        return EXIT_NOT_VERIFIED;
    }
    if (verify_only) {
        unpin_release(release);
        return EXIT_VERIFIED_ONLY;
    }
    int code = run_core_program(root, tail);
    unpin_release(release);
    return code;
}
