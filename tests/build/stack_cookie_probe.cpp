// Stack cookies at run time, built as the deliverables are (their compile
// flags, the same guard library): a copy that overruns a stack array ends the
// process with STATUS_STACK_BUFFER_OVERRUN before the function returns, and
// the guard differs from one process to the next. Run without arguments, the
// probe starts itself for each case and reads the cases' exit codes.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

extern "C" uintptr_t __stack_chk_guard;

namespace {

// An exit code holds 32 bits: the guard's two halves, folded.
DWORD folded_guard()
{
    return static_cast<DWORD>(__stack_chk_guard ^ (__stack_chk_guard >> 32));
}

__attribute__((noinline)) int overrun(const char* text, size_t length)
{
    char copy[16];
    memcpy(copy, text, length);
    // The whole copy counts, so the compiler keeps all of it.
    __asm__ volatile("" : : "r"(copy) : "memory");
    return copy[0];
}

// Whether this program, started with argument, ran to its end, with its exit code.
bool run_case(const wchar_t* argument, DWORD* code)
{
    wchar_t program[MAX_PATH];
    wchar_t command_line[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(NULL, program, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return false;
    swprintf(command_line, MAX_PATH + 16, L"\"%ls\" %ls", program, argument);
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(program, command_line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return false;
    bool ended = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                 GetExitCodeProcess(process.hProcess, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && wcscmp(argv[1], L"guard") == 0)
        return static_cast<int>(folded_guard());
    if (argc == 2 && wcscmp(argv[1], L"overrun") == 0) {
        static char text[64];
        volatile size_t length = sizeof text;
        memset(text, 'A', sizeof text);
        overrun(text, length);
        printf("an overrun stack array went unnoticed\n");
        return 0;
    }

    int failures = 0;
    DWORD overrun_code = 0;
    if (!run_case(L"overrun", &overrun_code)) {
        printf("FAILED  the overrun case did not run\n");
        failures++;
    } else if (overrun_code != static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN)) {
        printf("FAILED  overrunning a stack array ended with 0x%08lx, not 0x%08lx\n",
               static_cast<unsigned long>(overrun_code),
               static_cast<unsigned long>(STATUS_STACK_BUFFER_OVERRUN));
        failures++;
    }
    DWORD other_guard = 0;
    if (!run_case(L"guard", &other_guard)) {
        printf("FAILED  the guard case did not run\n");
        failures++;
    } else if (other_guard == folded_guard()) {
        printf("FAILED  another process has the same stack guard (folded 0x%08lx)\n",
               static_cast<unsigned long>(other_guard));
        failures++;
    }
    if (failures == 0)
        printf("ok      an overrun stack array ends the process; each process has its own guard\n");
    return failures == 0 ? 0 : 1;
}
